// A slave later than the time-out, polled on a line on virtual time while the
// user moves between blocks. RTU frames carry no transaction id: a late
// answer that met a later request would be taken for that one's, under its
// addresses. So after a time-out the next request waits until a late answer
// can no longer come (three time-outs and 250 ms after the answer's time),
// or until it has come; a slave that was away and is back costs nothing.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "doctest_support.h"
#include "modbus/rtu_client.h"
#include "responder.h"
#include "virtual_line.h"

using namespace std::chrono_literals;
using namespace korvane;
using korvane::test::for_each_row;
using korvane::test::VirtualLine;
using modbus::Clock;

TEST_CASE("late_answers_never_under_another_address") {
    struct Row {
        std::string name;
        std::chrono::milliseconds late;  // how long after each request the slave answers
        int silent_first;                // requests it never hears at first (switched off)
        std::chrono::milliseconds scan;
        int values;  // polls that show values, of the 16 (4 at each of the blocks 0, 50, 0, 50)
    };
    const std::vector<Row> rows{
        // Later than the time-out, up to the longest a late answer is waited
        // for: every request times out, and its late answer is dropped.
        {"1.4 s late, Scan 100 ms", 1400ms, 0, 100ms, 0},
        {"2.5 s late, Scan 100 ms", 2500ms, 0, 100ms, 0},
        {"2.8 s late, Scan 2000 ms", 2800ms, 0, 2000ms, 0},
        {"3.0 s late, Scan 1500 ms", 3000ms, 0, 1500ms, 0},
        {"4.2 s late, Scan 1000 ms", 4200ms, 0, 1000ms, 0},
        {"4.2 s late, Scan 3000 ms", 4200ms, 0, 3000ms, 0},
        // Away for three requests, then prompt: values from the first request
        // it hears, whatever the block.
        {"off, then on, Scan 1000 ms", 5ms, 3, 1000ms, 13},
        {"off, then on, Scan 3000 ms", 5ms, 3, 3000ms, 13},
    };
    for_each_row(rows, [](const Row& row) {
        auto owned = std::make_unique<VirtualLine>();
        VirtualLine& line = *owned;
        line.baud = 19200;
        int heard = 0;
        line.respond = [&](const Bytes& request) {
            if (heard++ < row.silent_first)
                return VirtualLine::Reply{};
            // The values name the address they were read from.
            const int address = request[2] << 8 | request[3];
            return test::paced(test::rtu_frame(1, {0x03, 0x04, 0x00, std::uint8_t(address + 1),
                                                   0x00, std::uint8_t(address + 2)}),
                               19200, row.late);
        };
        modbus::RtuClient client(std::move(owned), 19200, 1000ms);
        REQUIRE(client.connect());

        const Clock::time_point started = line.clock;
        int values = 0;
        std::vector<std::string> texts;
        for (int poll = 0; poll < 16; ++poll) {
            const int address = poll / 4 % 2 == 0 ? 0 : 50;
            // The next tick after the poll before ended.
            const auto since = line.clock - started;
            line.clock = started + (since / row.scan + 1) * row.scan;
            const ReadResult result = client.read_holding_registers(address, 2, 1);
            if (result.is_error()) {
                REQUIRE(result.fault()->kind == FaultKind::timeout);
                texts.push_back(result.text());
                continue;
            }
            const std::vector<std::uint16_t> named{std::uint16_t(address + 1),
                                                   std::uint16_t(address + 2)};
            REQUIRE_MESSAGE(result.registers() == named,
                            "values of another address at poll " << poll);
            ++values;
        }
        CHECK(values == row.values);
        // Each request went once.
        REQUIRE(line.writes.size() == 16u);
        if (row.silent_first > 0)
            return;
        // Every late answer came, and each time-out after the first says how
        // late the one before was, as it was read.
        const std::string came = "no response within 1000 ms (the previous answer came ";
        const std::string late_note =
            " ms after its request: the slave is slower than the time-out)";
        for (std::size_t i = 1; i < texts.size(); ++i) {
            CAPTURE(texts[i]);
            REQUIRE(texts[i].starts_with(came));
            REQUIRE(texts[i].ends_with(late_note));
            const std::string when =
                texts[i].substr(came.size(), texts[i].size() - came.size() - late_note.size());
            if (when != "more than 1000") {
                const auto ms = std::chrono::milliseconds(std::stoi(when));
                CHECK(ms >= row.late);
                CHECK(ms <= row.late + 10ms);
            }
        }
    });
}

// A slave that never answers is asked again only once a late answer can no
// longer come: at most once every 4.25 s, whatever the Scan.
TEST_CASE("a_silent_slave_is_asked_once_the_late_answer_cannot_come") {
    auto owned = std::make_unique<VirtualLine>();
    VirtualLine& line = *owned;
    line.baud = 19200;
    line.respond = [](const Bytes&) { return VirtualLine::Reply{}; };
    modbus::RtuClient client(std::move(owned), 19200, 1000ms);
    REQUIRE(client.connect());
    const Clock::time_point started = line.clock;
    for (int poll = 0; poll < 4; ++poll) {
        const auto since = line.clock - started;
        line.clock = started + (since / 100ms + 1) * 100ms;
        CHECK(client.read_holding_registers(0, 2, 1).is_error());
    }
    REQUIRE(line.writes.size() == 4u);
    for (std::size_t i = 1; i < line.writes.size(); ++i) {
        CAPTURE(i);
        const auto gap = line.writes[i].at - line.writes[i - 1].at;
        // The time-out and three more, 250 ms, and the frame's own time.
        CHECK(gap >= 4250ms);
        CHECK(gap < 4260ms);
    }
}
