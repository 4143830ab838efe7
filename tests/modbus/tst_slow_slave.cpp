// A slave later than the time-out, polled on a line on virtual time while the
// user moves between blocks, on a serial line and over a socket (RTU over
// TCP). RTU frames carry no transaction id: a late answer that met a later
// request would be taken for that one's, under its addresses. So after a
// time-out the next request waits until a late answer can no longer begin
// (3 s past the time-out, at least 4 s after the request left the wire, and
// 250 ms), or until it has come; a slave that was away and is back costs
// nothing, and one slower than the default time-out is read at a longer one.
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

namespace {

// The RTU client on the line: serial at 19200 baud, or a socket.
std::unique_ptr<modbus::RtuClient> client_on(std::unique_ptr<VirtualLine> line, bool socket,
                                             std::chrono::milliseconds timeout) {
    if (socket)
        return std::make_unique<modbus::RtuOverTcpClient>(std::move(line), "gateway:502", 502,
                                                          timeout);
    return std::make_unique<modbus::RtuClient>(std::move(line), 19200, timeout);
}

}  // namespace

TEST_CASE("late_answers_never_under_another_address") {
    struct Row {
        std::string name;
        std::chrono::milliseconds late;  // how long after each request the slave answers
        int silent_first;                // requests it never hears at first (switched off)
        std::chrono::milliseconds scan;
        int values;  // polls that show values, of the 16 (4 at each of the blocks 0, 50, 0, 50)
        std::chrono::milliseconds timeout = 1000ms;
        bool socket = false;
    };
    const std::vector<Row> rows{
        // Later than the time-out, up to the longest a late answer is waited
        // for: every request times out, and its late answer is dropped.
        {"1.4 s late, Scan 100 ms", 1400ms, 0, 100ms, 0},
        {"2.5 s late, Scan 100 ms", 2500ms, 0, 100ms, 0},
        {"2.6 s late, Scan 1000 ms", 2600ms, 0, 1000ms, 0},
        {"2.8 s late, Scan 2000 ms", 2800ms, 0, 2000ms, 0},
        {"3.0 s late, Scan 1500 ms", 3000ms, 0, 1500ms, 0},
        {"4.2 s late, Scan 1000 ms", 4200ms, 0, 1000ms, 0},
        {"4.2 s late, Scan 3000 ms", 4200ms, 0, 3000ms, 0},
        // At a longer time-out the slave is in time, and a late one is
        // awaited 3 s past it.
        {"1.4 s late at 3000 ms, Scan 1000 ms", 1400ms, 0, 1000ms, 16, 3000ms},
        {"5.5 s late at 3000 ms, Scan 1000 ms", 5500ms, 0, 1000ms, 0, 3000ms},
        {"0.3 s late at 200 ms, Scan 100 ms", 300ms, 0, 100ms, 0, 200ms},
        {"3.9 s late at 200 ms, Scan 100 ms", 3900ms, 0, 100ms, 0, 200ms},
        // Away for three requests, then prompt: values from the first request
        // it hears, whatever the block.
        {"off, then on, Scan 1000 ms", 5ms, 3, 1000ms, 13},
        {"off, then on, Scan 3000 ms", 5ms, 3, 3000ms, 13},
        // RTU frames over a socket carry no transaction id either.
        {"RTU over TCP, 1.4 s late, Scan 100 ms", 1400ms, 0, 100ms, 0, 1000ms, true},
        {"RTU over TCP, 2.6 s late, Scan 1000 ms", 2600ms, 0, 1000ms, 0, 1000ms, true},
        {"RTU over TCP, 4.2 s late, Scan 1000 ms", 4200ms, 0, 1000ms, 0, 1000ms, true},
        {"RTU over TCP, 1.4 s late at 3000 ms", 1400ms, 0, 1000ms, 16, 3000ms, true},
        {"RTU over TCP, off, then on", 5ms, 3, 1000ms, 13, 1000ms, true},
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
        const auto made = client_on(std::move(owned), row.socket, row.timeout);
        modbus::RtuClient& client = *made;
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
        if (row.values > 0)
            return;
        // Every late answer came, and each time-out after the first says how
        // late the one before was, as it was read.
        const std::string came = "no response within " + std::to_string(row.timeout.count()) +
                                 " ms (the previous answer came ";
        const std::string late_note =
            " ms after its request: the slave is slower than the time-out)";
        for (std::size_t i = 1; i < texts.size(); ++i) {
            CAPTURE(texts[i]);
            REQUIRE(texts[i].starts_with(came));
            REQUIRE(texts[i].ends_with(late_note));
            const std::string when =
                texts[i].substr(came.size(), texts[i].size() - came.size() - late_note.size());
            if (when != "more than " + std::to_string(row.timeout.count())) {
                const auto ms = std::chrono::milliseconds(std::stoi(when));
                CHECK(ms >= row.late);
                CHECK(ms <= row.late + 10ms);
            }
        }
    });
}

// A slave that never answers is asked again only once a late answer can no
// longer come, whatever the Scan: the README's table of the wait after a
// time-out, for each time-out, and over a socket too.
TEST_CASE("a_silent_slave_is_asked_once_the_late_answer_cannot_come") {
    struct Row {
        std::string name;
        std::chrono::milliseconds timeout;
        bool socket;
        std::chrono::milliseconds asked_every;  // and the frame's own time on a serial line
    };
    const std::vector<Row> rows{
        {"200 ms", 200ms, false, 4250ms},
        {"1 s", 1000ms, false, 4250ms},
        {"3 s", 3000ms, false, 6250ms},
        {"15 s", 15000ms, false, 18250ms},
        {"RTU over TCP, 1 s", 1000ms, true, 4250ms},
        {"RTU over TCP, 15 s", 15000ms, true, 18250ms},
    };
    for_each_row(rows, [](const Row& row) {
        auto owned = std::make_unique<VirtualLine>();
        VirtualLine& line = *owned;
        line.baud = 19200;
        line.respond = [](const Bytes&) { return VirtualLine::Reply{}; };
        const auto client = client_on(std::move(owned), row.socket, row.timeout);
        REQUIRE(client->connect());
        const Clock::time_point started = line.clock;
        for (int poll = 0; poll < 4; ++poll) {
            const auto since = line.clock - started;
            line.clock = started + (since / 100ms + 1) * 100ms;
            CHECK(client->read_holding_registers(0, 2, 1).is_error());
        }
        REQUIRE(line.writes.size() == 4u);
        // 8 bytes at 19200 baud, 573 us each; a socket hands a frame over at once.
        const auto frame = row.socket ? 0us : 8 * 573us;
        for (std::size_t i = 1; i < line.writes.size(); ++i) {
            CAPTURE(i);
            const auto gap = line.writes[i].at - line.writes[i - 1].at;
            CHECK(gap >= row.asked_every + frame);
            CHECK(gap < row.asked_every + frame + 1ms);
        }
    });
}

// A device at 8N1 answering 3 s late while the framing search goes round: a
// request at 8O1 whose bytes all have an even number of ones reaches it clean
// (the parity bit reads as its stop bit), and its 8N1 answer reads clean at
// 8N2. Only from even to odd parity does every byte of a late answer come
// with an error, so only there does the next request go after the silence
// alone. Every request times out; none takes an earlier one's answer.
TEST_CASE("a_slow_device_while_the_framing_search_goes_round") {
    auto owned = std::make_unique<VirtualLine>();
    VirtualLine& line = *owned;
    line.baud = 19200;
    line.takes.assign(modbus::framings_to_try.begin(), modbus::framings_to_try.end());
    line.device = test::Uart{modbus::framing_8n1, 19200};
    line.respond = [](const Bytes& request) {
        Bytes pdu{0x03, 10};
        for (int i = 1; i <= 5; ++i)
            pdu.insert(pdu.end(), {0x00, std::uint8_t(i)});
        return test::paced(test::rtu_frame(request[0], pdu), 19200, 3000ms);
    };
    modbus::RtuClient client(std::move(owned), 19200, 1000ms);
    REQUIRE(client.connect());
    // 03 03 00 00 00 05 84 2B: every byte has an even number of ones.
    const Clock::time_point started = line.clock;
    for (int poll = 0; poll < 10; ++poll) {
        CAPTURE(poll);
        const auto since = line.clock - started;
        line.clock = started + (since / 1000ms + 1) * 1000ms;
        const ReadResult result = client.read_holding_registers(0, 5, 3);
        REQUIRE_MESSAGE(result.is_error(), "a late answer was taken for a later request's");
    }
    REQUIRE(line.writes.size() == 10u);
    REQUIRE(line.writes[0].bytes == test::with_crc({0x03, 0x03, 0x00, 0x00, 0x00, 0x05}));
    // The device heard some of them, and answered.
    REQUIRE(std::count(line.understood.begin(), line.understood.end(), true) > 1);
}

namespace {

// Values that name the address asked: 2 holding registers, address + 1 and + 2.
Bytes named_answer(const Bytes& request) {
    const int address = request[2] << 8 | request[3];
    return test::rtu_frame(
        request[0], {0x03, 0x04, 0x00, std::uint8_t(address + 1), 0x00, std::uint8_t(address + 2)});
}

std::vector<std::uint16_t> named(int address) {
    return {std::uint16_t(address + 1), std::uint16_t(address + 2)};
}

}  // namespace

// A late answer comes at the device's framing, not the request's: a device at
// 8O1 that does not check parity hears the search's 8E1 request and answers it
// 2 s late at 8O1, clean to the next request at 8O1. So after a time-out the
// next request waits for the late answer at any framing, also when the line
// refuses the framing the search goes on to, and the answer comes at the
// parity the search left.
TEST_CASE("a_late_answer_at_another_framing") {
    struct Row {
        std::string name;
        modbus::Framing device;
        bool device_ignores_errors;
        bool odd_refused_later;  // the adapter plugged in again takes no odd parity
        bool coils;              // read 8 coils, whose answers read clean at 8N2
    };
    const std::vector<Row> rows{
        {"a device at 8O1 that does not check parity", modbus::framing_8o1, true, false, false},
        // 01 01 01 07 and 01 01 01 0B: every byte with an odd number of ones.
        {"a device at 8E1, the line refusing 8O1", modbus::framing_8e1, false, true, true},
    };
    for_each_row(rows, [](const Row& row) {
        auto owned = std::make_unique<VirtualLine>();
        VirtualLine& line = *owned;
        line.baud = 19200;
        line.takes.assign(modbus::framings_to_try.begin(), modbus::framings_to_try.end());
        line.device = test::Uart{row.device, 19200};
        line.device_ignores_errors = row.device_ignores_errors;
        line.respond = [&row](const Bytes& request) {
            if (row.coils) {
                const std::uint8_t coils = request[3] == 1 ? 0x07 : 0x0B;
                return test::paced(test::rtu_frame(1, {0x01, 0x01, coils}), 19200, 2000ms);
            }
            return test::paced(named_answer(request), 19200, 2000ms);
        };
        modbus::RtuClient client(std::move(owned), 19200, 1000ms);
        REQUIRE(client.connect());
        line.clock += 1s;
        const auto read = [&](int address) {
            return row.coils ? client.read_coils(address, 8, 1)
                             : client.read_holding_registers(address, 2, 1);
        };
        CHECK(read(row.coils ? 1 : 0).is_error());   // 8N1: the device drops it
        CHECK(read(row.coils ? 2 : 50).is_error());  // 8E1: answered 2 s on
        if (row.odd_refused_later)
            line.takes = {modbus::framing_8n1, modbus::framing_8e1, modbus::framing_8n2};
        const ReadResult third = read(row.coils ? 1 : 0);
        REQUIRE(line.writes.size() == 3u);
        // The late answer to the second came, and was read, before the third went.
        int late_bytes = 0;
        for (std::size_t i = 0; i < line.arrivals.size(); ++i) {
            if (line.arrivals[i].reply == 1) {
                ++late_bytes;
                CHECK(i < line.writes[2].read_before);
            }
        }
        CHECK(late_bytes > 0);
        if (!third.is_error()) {
            if (row.coils)
                CHECK(third.bits() ==
                      std::vector<bool>{true, true, true, false, false, false, false, false});
            else
                CHECK(third.registers() == named(0));
        }
    });
}

// An answer that begins just before the bound is seen: its first byte is
// whole one character later, and the next request waits for that too.
TEST_CASE("an_answer_that_begins_at_the_bound") {
    for (const auto before : {300us, 1us}) {
        CAPTURE(before.count());
        auto owned = std::make_unique<VirtualLine>();
        VirtualLine& line = *owned;
        line.baud = 19200;
        const auto begins =
            std::chrono::microseconds(modbus::RtuDiscipline::latest_answer(1000ms)) - before;
        // The request's 8 bytes take 8 * 573 us; the line counts from the write.
        line.replies.push_back(test::paced(named_answer(test::with_crc({1, 3, 0, 0, 0, 2})), 19200,
                                           8 * 573us + begins));
        line.replies.push_back({});
        modbus::RtuClient client(std::move(owned), 19200, 1000ms);
        REQUIRE(client.connect());
        line.clock += 1s;
        CHECK(client.read_holding_registers(0, 2, 1).is_error());
        const ReadResult second = client.read_holding_registers(50, 2, 1);
        CHECK((second.is_error() || second.registers() == named(50)));
    }
}

// A time-out shorter than the silence after a spoilt answer: a quiet line is
// ready before the request gives up, so polling goes on; at 50 ms right
// after the port opened too.
TEST_CASE("a_time_out_shorter_than_the_settle") {
    for (const auto timeout : {100ms, 50ms}) {
        CAPTURE(timeout.count());
        auto owned = std::make_unique<VirtualLine>();
        VirtualLine& line = *owned;
        line.baud = 19200;
        int asked = 0;
        line.respond = [&](const Bytes& request) {
            Bytes answer = named_answer(request);
            if (asked++ == 0)
                answer.back() ^= 0xFF;  // the first answer's CRC spoilt
            return test::paced(answer, 19200, 5ms);
        };
        modbus::RtuClient client(std::move(owned), 19200, timeout);
        REQUIRE(client.connect());
        CHECK(client.read_holding_registers(0, 2, 1).fault()->kind == FaultKind::crc);
        int values = 0;
        for (int poll = 0; poll < 10; ++poll) {
            line.clock += 100ms;
            values += client.read_holding_registers(0, 2, 1).is_error() ? 0 : 1;
        }
        CHECK(values == 10);
    }
}
