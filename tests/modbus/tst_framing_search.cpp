// A device at a framing of its own on a line on virtual time, polled as a
// user polls it: the master finds the framing within the requests it makes
// anyway, sends each request once, never shows a value under a wrong
// address, names the framings it tried while it has none, and keeps the one
// that a whole frame with a good CRC confirmed. Bytes with line errors are
// never taken for values, and their text says what they mean.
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
using korvane::test::Outcome;
using korvane::test::succeeded;
using korvane::test::Uart;
using korvane::test::VirtualLine;
using modbus::Clock;
using modbus::Framing;
namespace framings = modbus;

namespace {

constexpr int baud = 9600;

// A slave 1 that answers a read of holding registers with values that name
// their addresses (address + 1 in each), and a write with its echo.
VirtualLine::Reply device_answer(const Bytes& request) {
    Bytes answer;
    if (request[1] == 0x03) {
        const int address = request[2] << 8 | request[3];
        answer = test::rtu_frame(
            1, {0x03, 0x04, 0x00, std::uint8_t(address + 1), 0x00, std::uint8_t(address + 2)});
    } else {
        answer = Bytes(request.begin(), request.end());
    }
    // The device takes 5 ms to answer.
    return test::paced(answer, baud, 5ms);
}

struct Rig {
    VirtualLine* line = nullptr;
    std::unique_ptr<modbus::RtuClient> client;
};

// An adapter that takes every framing, and a device at `device` behind it.
Rig rig(std::optional<Uart> device,
        std::vector<Framing> takes = {framings::framings_to_try.begin(),
                                      framings::framings_to_try.end()}) {
    auto owned = std::make_unique<VirtualLine>();
    Rig made;
    made.line = owned.get();
    made.line->baud = baud;
    made.line->takes = std::move(takes);
    made.line->device = device;
    made.line->respond = device_answer;
    made.client = std::make_unique<modbus::RtuClient>(std::move(owned), baud, 1000ms);
    REQUIRE(made.client->connect());
    return made;
}

// What one poll or write gave, and under which address its values came.
struct Polled {
    Outcome outcome;
    std::string text;
};

Polled poll(modbus::RtuClient& client, int address) {
    const ReadResult result = client.read_holding_registers(address, 2, 1);
    if (result.is_error())
        return {test::outcome_of(result), result.text()};
    // Values that do not name the address asked are shown under a wrong one.
    REQUIRE(result.registers() ==
            std::vector<std::uint16_t>{std::uint16_t(address + 1), std::uint16_t(address + 2)});
    return {succeeded, "values"};
}

// The framing each request went at, in order.
std::vector<Framing> framings_sent(const VirtualLine& line) {
    std::vector<Framing> framings;
    for (const VirtualLine::Write& write : line.writes)
        framings.push_back(write.framing);
    return framings;
}

int writes_of(const VirtualLine& line, std::uint8_t function) {
    int n = 0;
    for (const VirtualLine::Write& write : line.writes)
        n += write.bytes[1] == function ? 1 : 0;
    return n;
}

std::string no_response(const std::string& note) {
    return "no response within 1000 ms (" + note + ")";
}

}  // namespace

// The first request is a read or a write; the polls after it move between
// two blocks, as a user does. The values come at the request the device's
// framing is reached; until then each time-out names what was tried.
TEST_CASE("framing_found_while_polling") {
    struct Row {
        std::string name;
        Framing device;
        bool write_first;
        int values_at;  // the request that gives values first, from 0
        Framing found;  // the master's framing from then on
        std::vector<std::string> texts_before;
    };
    const std::string tried_1 = no_response("tried 8N1 at 9600 baud; 8E1 next");
    const std::string tried_2 = no_response("tried 8N1 and 8E1 at 9600 baud; 8O1 next");
    std::vector<Row> rows;
    for (const bool write_first : {false, true}) {
        const std::string first = write_first ? "write first" : "read first";
        using namespace framings;
        rows.push_back({"8N1, " + first, framing_8n1, write_first, 0, framing_8n1, {}});
        // Most UARTs check the first stop bit only: 8N1 reaches 8N2.
        rows.push_back({"8N2, " + first, framing_8n2, write_first, 0, framing_8n1, {}});
        rows.push_back({"8E1, " + first, framing_8e1, write_first, 1, framing_8e1, {tried_1}});
        rows.push_back(
            {"8O1, " + first, framing_8o1, write_first, 2, framing_8o1, {tried_1, tried_2}});
    }
    for_each_row(rows, [](const Row& row) {
        Rig r = rig(Uart{row.device, baud});
        std::vector<std::string> texts;
        int values_at = -1;
        int requests = 0;
        for (int i = 0; i < 8; ++i) {
            ++requests;
            if (i == 0 && row.write_first) {
                const WriteResult written = r.client->write_register(1, 3, 1);
                if (!written.is_error()) {
                    values_at = i;
                    break;
                }
                texts.push_back(written.text());
                continue;
            }
            const Polled polled = poll(*r.client, i % 2 == 0 ? 0 : 50);
            if (polled.outcome == succeeded) {
                values_at = i;
                break;
            }
            texts.push_back(polled.text);
        }
        CHECK(values_at == row.values_at);
        CHECK(texts == row.texts_before);
        // Each request went out once, the write too.
        CHECK(int(r.line->writes.size()) == requests);
        CHECK(writes_of(*r.line, 0x06) == (row.write_first ? 1 : 0));
        CHECK(r.line->writes.back().framing == row.found);

        // A read's answer confirms the framing (a write's is its request's
        // own bytes, as an echoing adapter's copy is): it stays for the rest
        // of the connection, also when the device falls silent, and the texts
        // are as without a search.
        CHECK(poll(*r.client, 0).outcome == succeeded);
        r.line->device_answers_anything = false;
        r.line->respond = nullptr;
        for (int i = 0; i < 3; ++i) {
            const Polled silent = poll(*r.client, 0);
            CHECK(silent.text == "no response within 1000 ms");
        }
        for (const VirtualLine::Write& write : r.line->writes)
            if (&write - r.line->writes.data() >= values_at)
                CHECK(write.framing == row.found);
    });
}

// Nobody answers at any framing (a wrong Slave ID, a cable off): the search
// goes round the framings the line takes, and once all have been tried the
// text says what to check. A line that takes no parity does not search.
TEST_CASE("no_answer_at_any_framing") {
    struct Row {
        std::string name;
        std::vector<Framing> takes;
        std::vector<std::string> texts;
        std::vector<Framing> sent_at;
    };
    using namespace framings;
    const std::string check = ": check the Slave ID, the wiring and the baud rate";
    const std::vector<Row> rows{
        {"every framing",
         {framing_8n1, framing_8e1, framing_8o1, framing_8n2},
         {no_response("tried 8N1 at 9600 baud; 8E1 next"),
          no_response("tried 8N1 and 8E1 at 9600 baud; 8O1 next"),
          no_response("tried 8N1, 8E1 and 8O1 at 9600 baud; 8N2 next"),
          no_response("tried 8N1, 8E1, 8O1 and 8N2 at 9600 baud" + check),
          no_response("tried 8N1, 8E1, 8O1 and 8N2 at 9600 baud" + check)},
         {framing_8n1, framing_8e1, framing_8o1, framing_8n2, framing_8n1}},
        // Some adapters have no odd parity: passed over, not a failure.
        {"no odd parity",
         {framing_8n1, framing_8e1, framing_8n2},
         {no_response("tried 8N1 at 9600 baud; 8E1 next"),
          no_response("tried 8N1 and 8E1 at 9600 baud; 8N2 next"),
          no_response("tried 8N1, 8E1 and 8N2 at 9600 baud" + check),
          no_response("tried 8N1, 8E1 and 8N2 at 9600 baud" + check)},
         {framing_8n1, framing_8e1, framing_8n2, framing_8n1}},
        // A pty takes a second stop bit but no parity: as without a search.
        {"no parity at all",
         {framing_8n1, framing_8n2},
         {"no response within 1000 ms", "no response within 1000 ms", "no response within 1000 ms"},
         {framing_8n1, framing_8n1, framing_8n1}},
    };
    for_each_row(rows, [](const Row& row) {
        Rig r = rig(Uart{framing_8e1, baud}, row.takes);
        r.line->respond = nullptr;
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < row.texts.size(); ++i)
            texts.push_back(poll(*r.client, 0).text);
        CHECK(texts == row.texts);
        const std::vector<Framing> sent_at = framings_sent(*r.line);
        CHECK(sent_at == row.sent_at);
    });
}

// Another slave's whole frame with a good CRC (a second device, another
// master's poll) confirms the framing too, though the device asked is silent:
// the framing stays, and the time-outs say no more than without a search.
TEST_CASE("another_slaves_frame_confirms") {
    using namespace framings;
    Rig r = rig(Uart{framing_8n1, baud});
    r.line->respond = nullptr;
    const Bytes other = test::rtu_frame(9, {0x03, 0x02, 0x00, 0x07});
    Clock::time_point at = r.line->clock + 1500ms;
    for (std::uint8_t byte : other) {
        r.line->arrivals.push_back({at, byte});
        at += 1146us;
    }
    CHECK(poll(*r.client, 0).text == no_response("tried 8N1 at 9600 baud; 8E1 next"));
    for (int i = 0; i < 3; ++i)
        CHECK(poll(*r.client, 0).text == "no response within 1000 ms");
    for (const VirtualLine::Write& write : r.line->writes)
        CHECK(write.framing == framing_8n1);
}

// Bytes that came with line errors are never values, and the text says so.
// A device whose parity differs sends answers that the master's UART reads
// with errors; one at another baud rate sends bytes that are errors at
// every parity.
TEST_CASE("answers_with_line_errors") {
    using namespace framings;
    // The device at 8E1 answers what it read of a request at 8N1 (it checks
    // its CRC only). Its answer is 01 03 04 00 01 00 02 2A 32: 03, 00 and 00
    // have an even number of ones, so a parity bit of 0, which a UART at 8N1
    // reads where the stop bit should be.
    {
        Rig r = rig(Uart{framing_8e1, baud});
        r.line->device_ignores_errors = true;
        const Polled first = poll(*r.client, 0);
        CHECK(first.outcome == Outcome(FaultKind::line_error));
        CHECK(first.text ==
              "3 of 9 bytes came with framing errors (the baud rate or the parity differs from "
              "the device's)");
        // The errors moved the search on: the next poll is at 8E1, clean.
        CHECK(poll(*r.client, 50).outcome == succeeded);
        CHECK(r.line->writes.back().framing == framing_8e1);
        CHECK(r.line->writes.size() == 2u);
    }
    // The device at 19200 while the master is at 9600: never a CRC mismatch,
    // and once every framing has met errors, the text names the baud rate.
    {
        Rig r = rig(Uart{framing_8n1, 19200});
        r.line->device_answers_anything = true;
        std::vector<Polled> polled;
        for (int i = 0; i < 5; ++i)
            polled.push_back(poll(*r.client, 0));
        for (std::size_t i = 0; i < polled.size(); ++i) {
            CAPTURE(i);
            CAPTURE(polled[i].text);
            CHECK(polled[i].outcome == Outcome(FaultKind::line_error));
        }
        const std::string every = " at every parity: the baud rate differs from the device's";
        const std::string& fourth = polled[3].text;
        CHECK_MESSAGE((fourth.size() > every.size() &&
                       fourth.compare(fourth.size() - every.size(), every.size(), every) == 0),
                      fourth);
        const std::string& first = polled[0].text;
        CHECK_MESSAGE(first.find("(the baud rate or the parity differs from the device's)") !=
                          std::string::npos,
                      first);
        const std::vector<Framing> sent_at = framings_sent(*r.line);
        CHECK(sent_at == std::vector<Framing>{framing_8n1, framing_8e1, framing_8o1, framing_8n2,
                                              framing_8n1});
    }
}

// The port's marks place the errors: a stray byte spoilt beside a sound
// answer, in the same read (a glitch at the bus's turnaround), costs
// nothing, and the answer confirms the framing. Where the port says only
// which kinds of error came, not with which bytes (Windows), no value is
// taken from that answer, and the search moves on.
TEST_CASE("a_glitch_beside_a_sound_answer") {
    struct Row {
        std::string name;
        bool says_which_bytes;
        Outcome first;
        Framing second_at;
    };
    using namespace framings;
    const std::vector<Row> rows{
        {"marked byte by byte", true, succeeded, framing_8n1},
        {"errors not placed", false, FaultKind::line_error, framing_8e1},
    };
    for_each_row(rows, [](const Row& row) {
        Rig r = rig(Uart{framing_8n1, baud});
        r.line->says_which_bytes = row.says_which_bytes;
        r.line->respond = [](const Bytes& request) {
            VirtualLine::Reply reply = device_answer(request);
            reply.push_back({reply.back().after, 0x00, false, true});
            return reply;
        };
        const Polled first = poll(*r.client, 0);
        CHECK(first.outcome == row.first);
        if (row.first == Outcome(FaultKind::line_error))
            CHECK(first.text ==
                  "some of 10 bytes came with framing errors (the baud rate or the parity differs "
                  "from the device's)");
        poll(*r.client, 50);
        REQUIRE(r.line->writes.size() == 2u);
        CHECK(r.line->writes[1].framing == row.second_at);
    });
}

// An adapter that hands each request back, at the master's framing: its
// copy confirms nothing. A write first takes it for its answer (nothing tells
// them apart then), and the search goes on with the polls after it, instead
// of staying at 8N1 for the rest of the connection.
TEST_CASE("an_echoing_adapter_and_a_write_first") {
    using namespace framings;
    Rig r = rig(Uart{framing_8e1, baud});
    r.line->adapter_echoes = true;
    CHECK_FALSE(r.client->write_register(1, 3, 1).is_error());
    CHECK(poll(*r.client, 0).text == no_response("tried 8N1 at 9600 baud; 8E1 next"));
    CHECK(poll(*r.client, 50).outcome == succeeded);
    const std::vector<Framing> sent_at = framings_sent(*r.line);
    CHECK(sent_at == std::vector<Framing>{framing_8n1, framing_8n1, framing_8e1});
    CHECK(r.line->understood == std::vector<bool>{false, false, true});
}

// A broadcast (slave 0: no answer is awaited) between two polls is no probe:
// it goes at the framing the search is at and moves nothing on.
TEST_CASE("a_broadcast_is_no_probe") {
    using namespace framings;
    Rig r = rig(Uart{framing_8o1, baud});
    CHECK(poll(*r.client, 0).text == no_response("tried 8N1 at 9600 baud; 8E1 next"));
    CHECK_FALSE(r.client->write_register(1, 3, 0).is_error());
    CHECK(poll(*r.client, 0).text == no_response("tried 8N1 and 8E1 at 9600 baud; 8O1 next"));
    CHECK(poll(*r.client, 0).outcome == succeeded);
    const std::vector<Framing> sent_at = framings_sent(*r.line);
    CHECK(sent_at == std::vector<Framing>{framing_8n1, framing_8e1, framing_8e1, framing_8o1});
}

// A device still sending drops a request that comes meanwhile. This one
// sends 30 bytes more after each answer: the master waits until the line is
// silent, and each poll is heard and answered.
TEST_CASE("device_still_sending_after_its_answer") {
    Rig r = rig(Uart{framings::framing_8n1, baud});
    r.line->respond = [](const Bytes& request) {
        VirtualLine::Reply reply = device_answer(request);
        const auto tail = test::paced(Bytes(30, 0x55), baud, reply.back().after);
        reply.insert(reply.end(), tail.begin(), tail.end());
        return reply;
    };
    for (int i = 0; i < 4; ++i)
        CHECK(poll(*r.client, i % 2 == 0 ? 0 : 50).outcome == succeeded);
    CHECK(r.line->understood == std::vector<bool>(4, true));
}

// Polled as the window polls at Scan 1000 ms (a poll at each tick, unless the
// one before still runs), a device that only the last framing reaches gives
// values within one round of the search: the time the README states.
TEST_CASE("a_round_of_the_search_at_scan_1000") {
    using namespace framings;
    Uart device{framing_8n2, baud, true};
    Rig r = rig(device);
    const Clock::time_point started = r.line->clock;
    const auto scan = 1000ms;
    Clock::time_point values_at{};
    for (int polls = 0; polls < 12; ++polls) {
        // The next tick after the poll before ended.
        const auto since = r.line->clock - started;
        r.line->clock = started + (since / scan + 1) * scan;
        if (poll(*r.client, 0).outcome == succeeded) {
            values_at = r.line->clock;
            break;
        }
    }
    REQUIRE(values_at != Clock::time_point{});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(values_at - started);
    MESSAGE("values " << took.count() << " ms after Start Polling, at " << r.line->writes.size()
                      << " requests");
    CHECK(r.line->writes.size() == 4u);
    // The first tick; after each time-out the next request waits until a late
    // answer can no longer begin (4.25 s after the request left the wire, 9 ms
    // at 9600 baud, and a character), at whatever framing it goes: a device
    // that does not check parity answers at its own. The fourth request goes
    // out 13.78 s after the start, its answer soon after.
    CHECK(took >= 13780ms);
    CHECK(took < 13820ms);
}
