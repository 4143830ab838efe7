// The RTU line discipline and the steps of receiving an answer, without a
// wire: the echo taken off, the frame cut and judged, what came for a
// request, and, on a line on virtual time, when the next request may go
// after each kind of answer. Times are the line's own, exact to the
// microsecond: no wall clock.
#include <memory>
#include <string>
#include <vector>

#include "doctest_support.h"
#include "modbus/rtu_answer.h"
#include "modbus/rtu_client.h"
#include "modbus/rtu_discipline.h"
#include "responder.h"
#include "virtual_line.h"

using namespace std::chrono_literals;
using namespace korvane;
using korvane::test::for_each_row;
using korvane::test::operator+;
using korvane::test::Outcome;
using korvane::test::succeeded;
using korvane::test::VirtualLine;
using modbus::Came;
using modbus::Clock;
using modbus::EchoCheck;
using modbus::Function;
using modbus::Request;

namespace {

// A read of 2 holding registers from address 0 of slave 1, and a write of 3
// to register 1, with their frames and a slave's good answers to them.
const Request read_request{Function::read_holding_registers, 0, 2};
const Request write_request{Function::write_single_register, 1, 3};
const Bytes read_frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};
const Bytes write_frame = test::with_crc({0x01, 0x06, 0x00, 0x01, 0x00, 0x03});
const Bytes good_read = test::with_crc({0x01, 0x03, 0x04, 0x12, 0x34, 0xAB, 0xCD});
const Bytes exception_2 = test::with_crc({0x01, 0x83, 0x02});
const Bytes other_slave = test::with_crc({0x02, 0x03, 0x04, 0x12, 0x34, 0xAB, 0xCD});

Bytes spoilt(Bytes frame) {
    frame.back() ^= 0xFF;
    return frame;
}

}  // namespace

TEST_CASE("echo_check") {
    struct Row {
        std::string name;
        Bytes bytes;
        EchoCheck check;
    };
    const std::vector<Row> rows{
        {"nothing yet", {}, EchoCheck::partial},
        {"the request's start", {0x01, 0x03, 0x00}, EchoCheck::partial},
        {"the request whole", read_frame, EchoCheck::whole},
        {"the request and its answer", read_frame + good_read, EchoCheck::whole},
        {"the answer", good_read, EchoCheck::none},
        {"the request with a byte damaged", {0x01, 0x03, 0x00, 0x01}, EchoCheck::none},
    };
    for_each_row(rows, [](const Row& row) {
        CHECK(modbus::check_echo(row.bytes, read_frame) == row.check);
    });
}

// The frame at the start, of the length its bytes announce, and what is
// behind it: up to 4 bytes are stray; 5 or more are room for another frame.
TEST_CASE("judge_frame") {
    struct Row {
        std::string name;
        Request request;
        Bytes sent;
        Bytes bytes;
        std::size_t frame_size;
        Outcome outcome;
        bool stray_after;
        bool echo_of_write;
    };
    using K = FaultKind;
    const std::vector<Row> rows{
        {"the answer", read_request, read_frame, good_read, 9, succeeded, false, false},
        {"the answer and a stray byte", read_request, read_frame, good_read + Bytes{0x00}, 9,
         succeeded, true, false},
        {"the answer and 4 stray bytes", read_request, read_frame, good_read + Bytes(4, 0x55), 9,
         succeeded, true, false},
        {"the answer with room for another behind it", read_request, read_frame,
         good_read + Bytes(5, 0x55), 9, K::bad_length, true, false},
        {"an exception with room behind it", read_request, read_frame, exception_2 + Bytes(5, 0x55),
         5, K::bad_length, true, false},
        {"a bad CRC with room behind it", read_request, read_frame, spoilt(good_read) + good_read,
         9, K::crc, true, false},
        {"another slave, then ours", read_request, read_frame, other_slave + good_read, 9,
         K::wrong_slave, true, false},
        {"a write's copy and its answer", write_request, write_frame, write_frame + write_frame, 8,
         succeeded, true, true},
        {"a write's answer alone", write_request, write_frame, write_frame, 8, succeeded, false,
         false},
    };
    for_each_row(rows, [](const Row& row) {
        const modbus::Judged judged =
            modbus::judge_frame(row.request, 1, row.bytes, row.frame_size, row.sent);
        CHECK((judged.answer.fault ? Outcome(judged.answer.fault->kind) : succeeded) ==
              row.outcome);
        CHECK(judged.stray_after == row.stray_after);
        CHECK(judged.echo_of_write == row.echo_of_write);
    });
}

// The three steps over the chunks of one answer: what it gives, and what came
// as the discipline needs to know it.
TEST_CASE("answer_reader") {
    struct Row {
        std::string name;
        Request request;
        bool line_echoes;
        std::vector<Bytes> chunks;
        bool complete;  // else the time-out ends it
        Outcome outcome;
        Came came;
        bool echoed;
        bool stray_after;
    };
    using K = FaultKind;
    const Bytes head(good_read.begin(), good_read.begin() + 4);
    const Bytes rest(good_read.begin() + 4, good_read.end());
    const std::vector<Row> rows{
        {"the answer",
         read_request,
         false,
         {good_read},
         true,
         succeeded,
         Came::own_answer,
         false,
         false},
        {"the answer in two chunks",
         read_request,
         false,
         {head, rest},
         true,
         succeeded,
         Came::own_answer,
         false,
         false},
        {"a read's copy, then the answer",
         read_request,
         false,
         {read_frame, good_read},
         true,
         succeeded,
         Came::own_answer,
         true,
         false},
        {"a read's copy and the answer in one chunk",
         read_request,
         false,
         {read_frame + good_read},
         true,
         succeeded,
         Came::own_answer,
         true,
         false},
        {"a write's copy on a line not known to echo",
         write_request,
         false,
         {write_frame},
         true,
         succeeded,
         Came::own_answer,
         false,
         false},
        {"a write's copy and its answer in one chunk",
         write_request,
         false,
         {write_frame + write_frame},
         true,
         succeeded,
         Came::own_answer,
         true,
         false},
        {"a write's copy on an echoing line, then nothing",
         write_request,
         true,
         {write_frame},
         false,
         K::timeout,
         Came::nothing,
         true,
         false},
        {"a write's copy on an echoing line, then its answer",
         write_request,
         true,
         {write_frame, write_frame},
         true,
         succeeded,
         Came::own_answer,
         true,
         false},
        {"an exception",
         read_request,
         false,
         {exception_2},
         true,
         K::exception,
         Came::own_answer,
         false,
         false},
        {"the slave's answer damaged",
         read_request,
         false,
         {spoilt(good_read)},
         true,
         K::crc,
         Came::own_answer,
         false,
         false},
        {"another slave's frame",
         read_request,
         false,
         {other_slave},
         true,
         K::wrong_slave,
         Came::other_first,
         false,
         false},
        {"noise",
         read_request,
         false,
         {Bytes{0x07, 0x47, 0x55}},
         true,
         K::framing,
         Came::other_first,
         false,
         false},
        {"nothing", read_request, false, {}, false, K::timeout, Came::nothing, false, false},
        {"part of the answer",
         read_request,
         false,
         {head},
         false,
         K::incomplete,
         Came::part,
         false,
         false},
    };
    for_each_row(rows, [](const Row& row) {
        const Bytes sent =
            row.request.function == Function::write_single_register ? write_frame : read_frame;
        modbus::AnswerReader reader(row.request, 1, sent, row.line_echoes);
        modbus::Heard heard;
        bool complete = false;
        for (const Bytes& chunk : row.chunks) {
            heard.add(modbus::Arrived{chunk, {}});
            complete = reader.look(heard);
        }
        REQUIRE(complete == row.complete);
        const Answer timed_out = heard.bytes().empty()
                                     ? Answer::failed(Fault{FaultKind::timeout, "no response"})
                                     : Answer::failed(Fault{FaultKind::incomplete, "incomplete"});
        const modbus::Received received =
            complete ? reader.received() : reader.timed_out(heard, timed_out);
        CHECK((received.answer.fault ? Outcome(received.answer.fault->kind) : succeeded) ==
              row.outcome);
        CHECK(received.came == row.came);
        CHECK(received.echoed == row.echoed);
        CHECK(received.stray_after == row.stray_after);
        if (row.outcome == succeeded && row.request.function == Function::read_holding_registers)
            CHECK(received.answer.registers == std::vector<std::uint16_t>{0x1234, 0xABCD});
    });
}

namespace {

using modbus::RtuDiscipline;
const Clock::time_point t0 = Clock::time_point{} + 1h;
// The request's 8 bytes at 9600 baud, 1146 us each, from t0 + 300 ms; the
// latest a late answer may begin at a 1 s time-out: 4 s after, and 250 ms.
constexpr auto on_the_wire = 8 * 1146us;
const Clock::time_point latest_late = t0 + 300ms + on_the_wire + 4250ms;
// A byte of an answer that begins then is whole, and seen, a character later.
const Clock::time_point after_latest_late = latest_late + 1146us;
// Until when a line that keeps talking may hold a request back while a late
// answer may come: a whole frame (256 bytes) after the latest it may begin,
// and 250 ms.
const Clock::time_point talking_until = latest_late + 256 * 1146us + 250ms;

const char* name_of(const RtuDiscipline::State& state) {
    constexpr const char* names[] = {"settle", "frame gap", "answering", "awaiting late",
                                     "answer came"};
    return names[state.index()];
}

modbus::Received came(Came what, Answer answer = {}, bool stray_after = false) {
    return modbus::Received{std::move(answer), what, stray_after, false, 0, false};
}

modbus::Arrived bytes_of(const Bytes& bytes) {
    return modbus::Arrived{bytes, {}};
}

// The discipline at 9600 baud, 1 s time-out: connected at t0, a request sent
// at t0 + 300 ms (its answer due by t0 + 1300 ms), the answer's last byte
// at t0 + 320 ms.
struct Driven {
    RtuDiscipline discipline{9600, 1000ms};
    Driven() { discipline.connected({modbus::framing_8n1}, t0); }
    // A connection whose line takes these framings: the framing search is on,
    // and the request goes at the first.
    void search_at(std::vector<modbus::Framing> framings) {
        discipline.connected(std::move(framings), t0);
    }
    void request() {
        const RtuDiscipline::Next next = discipline.next_request(t0 + 1300ms);
        discipline.sent(read_request, 1, read_frame, next.framing, t0 + 300ms);
    }
    // The request, then nothing by its time-out.
    void timed_out() {
        request();
        discipline.answered(came(Came::nothing), t0 + 1300ms);
    }
    void answer(const modbus::Received& received, Clock::time_point now = t0 + 320ms) {
        discipline.answer_chunk(bytes_of(good_read), t0 + 320ms);
        discipline.answered(received, now);
    }
};

}  // namespace

// Each state, what leads to it, and when the line is ready for the next
// request if nothing more comes; while a late answer may come, a line that
// keeps talking may hold the next request back until that answer, had it
// begun at the last moment, is over. After a time-out the next request goes
// no sooner than a late answer can no longer begin (latest_late), unless it
// came or the framing search goes on at the opposite parity.
TEST_CASE("discipline_states") {
    struct Row {
        std::string name;
        void (*events)(Driven&);
        std::string state;
        Clock::time_point ready_at;
        bool held_longer;  // than the request's own bound, while a talking line may still carry a
                           // late answer
    };
    using K = FaultKind;
    const std::vector<Row> rows{
        // Nothing is known of a line that has just opened.
        {"opened", [](Driven&) {}, "settle", t0 + 250ms, false},
        // 3.5 characters of 11 bits at 9600 baud: 4011 us.
        {"a whole answer",
         [](Driven& d) {
             d.request();
             d.answer(came(Came::own_answer));
         },
         "frame gap", t0 + 320ms + 4011us, false},
        {"an exception",
         [](Driven& d) {
             d.request();
             d.answer(came(Came::own_answer, Answer::failed(Fault{K::exception, "exception"})));
         },
         "frame gap", t0 + 320ms + 4011us, false},
        {"stray bytes after the answer",
         [](Driven& d) {
             d.request();
             d.answer(came(Came::own_answer, {}, true));
         },
         "settle", t0 + 570ms, false},
        {"the slave's answer spoilt",
         [](Driven& d) {
             d.request();
             d.answer(came(Came::own_answer, Answer::failed(Fault{K::crc, "crc"})));
         },
         "settle", t0 + 570ms, false},
        {"a time-out", [](Driven& d) { d.timed_out(); }, "awaiting late", after_latest_late, true},
        // A device that does not check parity answers at its own, whatever
        // the request's: the search's next framing waits for the late answer too.
        {"a time-out, the search on to the opposite parity",
         [](Driven& d) {
             d.search_at({modbus::framing_8e1, modbus::framing_8o1});
             d.timed_out();
         },
         "awaiting late", after_latest_late, true},
        // A clean byte heard meanwhile keeps the search at 8E1: the next
        // request goes at the same parity, so the bound holds after all.
        {"a time-out at the opposite parity, then a clean byte",
         [](Driven& d) {
             d.search_at({modbus::framing_8e1, modbus::framing_8o1});
             d.timed_out();
             d.discipline.heard(bytes_of({0x55}), t0 + 1500ms, false);
         },
         "awaiting late", after_latest_late, true},
        // A byte at no parity may read clean at a parity, and the other way.
        {"a time-out, the search on from no parity to a parity",
         [](Driven& d) {
             d.search_at({modbus::framing_8n1, modbus::framing_8e1});
             d.timed_out();
         },
         "awaiting late", after_latest_late, true},
        {"a time-out, the search on at no parity again",
         [](Driven& d) {
             d.search_at({modbus::framing_8n2, modbus::framing_8n1});
             d.timed_out();
         },
         "awaiting late", after_latest_late, true},
        {"another slave's frame first",
         [](Driven& d) {
             d.request();
             d.answer(came(Came::other_first, Answer::failed(Fault{K::wrong_slave, "slave 2"})));
         },
         "awaiting late", after_latest_late, true},
        {"a time-out, then noise",
         [](Driven& d) {
             d.timed_out();
             d.discipline.heard(bytes_of({0x55, 0x55}), t0 + 1700ms, false);
         },
         "awaiting late", after_latest_late, true},
        // Each byte starts the silence again, past that bound too.
        {"a time-out, then noise after the bound",
         [](Driven& d) {
             d.timed_out();
             d.discipline.heard(bytes_of({0x55, 0x55}), t0 + 4500ms, false);
         },
         "awaiting late", t0 + 4750ms, true},
        {"a time-out, then the late answer",
         [](Driven& d) {
             d.timed_out();
             d.discipline.heard(bytes_of(good_read), t0 + 1700ms, false);
         },
         "answer came", t0 + 1950ms, false},
        {"the late answer in two chunks",
         [](Driven& d) {
             d.timed_out();
             d.discipline.heard(bytes_of(Bytes(good_read.begin(), good_read.begin() + 5)),
                                t0 + 1700ms, false);
             d.discipline.heard(bytes_of(Bytes(good_read.begin() + 5, good_read.end())),
                                t0 + 1710ms, false);
         },
         "answer came", t0 + 1960ms, false},
        {"a line that stays busy after a whole answer",
         [](Driven& d) {
             d.request();
             d.answer(came(Came::own_answer));
             d.discipline.stayed_busy(t0 + 390ms, t0 + 400ms, 3, t0 + 400ms);
         },
         "settle", t0 + 650ms, false},
        // The adapter went away and came back: the answer may still come.
        {"a time-out, then the port opened again",
         [](Driven& d) {
             d.timed_out();
             d.discipline.reopened(t0 + 2000ms);
         },
         "awaiting late", after_latest_late, true},
        {"the port opened again while the answer was awaited",
         [](Driven& d) {
             d.request();
             d.discipline.reopened(t0 + 700ms);
         },
         "awaiting late", after_latest_late, true},
        {"the line failed while the answer was awaited",
         [](Driven& d) {
             d.request();
             d.discipline.answer_lost(t0 + 700ms);
         },
         "awaiting late", after_latest_late, true},
        {"the port opened again after a whole answer",
         [](Driven& d) {
             d.request();
             d.answer(came(Came::own_answer));
             d.discipline.reopened(t0 + 700ms);
         },
         "settle", t0 + 950ms, false},
        {"a line that stays busy after the late answer",
         [](Driven& d) {
             d.timed_out();
             d.discipline.heard(bytes_of(good_read), t0 + 1700ms, false);
             d.discipline.stayed_busy(t0 + 1800ms, t0 + 2000ms, 9, t0 + 2000ms);
         },
         "settle", t0 + 2250ms, false},
    };
    for_each_row(rows, [](const Row& row) {
        Driven driven;
        row.events(driven);
        CHECK(std::string(name_of(driven.discipline.state())) == row.state);
        // A request that begins as the last one ended, bound by its own
        // time-out: a quiet line is ready before it gives up.
        const Clock::time_point ready_by = t0 + 2300ms;
        const RtuDiscipline::Next next = driven.discipline.next_request(ready_by);
        CHECK(next.ready_at == row.ready_at);
        CHECK(next.give_up >= next.ready_at);
        CHECK(next.give_up == (row.held_longer ? talking_until : ready_by));
    });
}

// What the next time-out says of the late answer: how late it came, or only
// that it was late when it was found waiting; noise is no answer.
TEST_CASE("late_answer_noted") {
    struct Row {
        std::string name;
        Bytes heard;
        bool found_waiting;
        std::string text;
    };
    const std::string no_response = "no response within 1000 ms";
    const std::vector<Row> rows{
        {"read as it came", good_read, false,
         no_response + " (the previous answer came 1400 ms after its request: the slave is "
                       "slower than the time-out)"},
        {"found waiting", good_read, true,
         no_response + " (the previous answer came more than 1000 ms after its request: the "
                       "slave is slower than the time-out)"},
        {"noise", Bytes{0x55, 0x55, 0x55}, false, no_response},
        {"another slave's frame", other_slave, false, no_response},
    };
    for_each_row(rows, [&](const Row& row) {
        Driven d;
        d.timed_out();
        d.discipline.heard(bytes_of(row.heard), t0 + 1700ms, row.found_waiting);
        d.discipline.sent(read_request, 1, read_frame, modbus::framing_8n1, t0 + 6s);
        const Answer second = d.discipline.answered(
            came(Came::nothing, Answer::failed(Fault{FaultKind::timeout, no_response})), t0 + 7s);
        REQUIRE(second.fault);
        CHECK(second.fault->text == row.text);
    });
}

// The wait after a time-out as one rule over the time-out: how late an answer
// may begin after its request and still be caught, never less than at the 1 s
// default, and 3 s past any longer time-out, with 250 ms for an adapter.
TEST_CASE("wait_after_a_time_out") {
    struct Row {
        std::string name;
        std::chrono::milliseconds timeout;
        std::chrono::milliseconds latest;
    };
    const std::vector<Row> rows{
        {"50 ms", 50ms, 4250ms},    {"200 ms", 200ms, 4250ms}, {"1 s", 1000ms, 4250ms},
        {"1.5 s", 1500ms, 4750ms},  {"3 s", 3000ms, 6250ms},   {"15 s", 15000ms, 18250ms},
        {"60 s", 60000ms, 63250ms},
    };
    for_each_row(rows, [](const Row& row) {
        CHECK(RtuDiscipline::latest_answer(row.timeout) == row.latest);
        // Through the discipline: a time-out, then a quiet line.
        RtuDiscipline discipline{19200, row.timeout};
        discipline.connected({modbus::framing_8n1}, t0);
        discipline.sent(read_request, 1, read_frame, modbus::framing_8n1, t0);
        discipline.answered(came(Came::nothing), t0 + row.timeout);
        // 8 bytes at 19200 baud, 573 us each, then the rule, and a character.
        CHECK(discipline.next_request(t0 + 2 * row.timeout).ready_at ==
              t0 + 8 * 573us + row.latest + 573us);
    });
}

// RTU frames over a socket: no character times to keep silent and no
// framings to search; a new connection carries nothing yet; the wait after a
// time-out is the same rule.
TEST_CASE("a_socket_has_no_character_times") {
    RtuDiscipline socket{std::nullopt, 1000ms};
    socket.connected({modbus::framing_8e1, modbus::framing_8o1}, t0);
    CHECK(std::string(name_of(socket.state())) == "frame gap");
    CHECK(socket.next_request(t0 + 1s).ready_at == t0);
    CHECK(socket.next_request(t0 + 1s).framing == modbus::framing_8n1);
    socket.sent(read_request, 1, read_frame, modbus::framing_8n1, t0 + 300ms);
    socket.answer_chunk(bytes_of(good_read), t0 + 320ms);
    socket.answered(came(Came::own_answer), t0 + 320ms);
    CHECK(socket.next_request(t0 + 2s).ready_at == t0 + 320ms);
    socket.sent(read_request, 1, read_frame, modbus::framing_8n1, t0 + 400ms);
    socket.answered(came(Came::nothing), t0 + 1400ms);
    CHECK(socket.next_request(t0 + 2400ms).ready_at == t0 + 400ms + 4250ms);
}

// Through the real client on a line on virtual time: the first request gets
// a reply of its row, the second one a whole answer at once; the second goes
// out when the first's row says, counted from the time the row names.
TEST_CASE("when_the_next_request_goes") {
    enum class From { last_byte, answer_due };
    struct Row {
        std::string name;
        Bytes reply;
        std::chrono::milliseconds delay;
        std::size_t together;  // the last bytes, which come in one piece with the one before
        From from;
        std::chrono::microseconds after;
    };
    const std::vector<Row> rows{
        {"a whole answer", good_read, 5ms, 0, From::last_byte, 4011us},
        // A USB adapter hands a stray byte over with the CRC.
        {"stray bytes with the answer", good_read + Bytes{0x00, 0x00}, 5ms, 2, From::last_byte,
         250ms},
        // Stray bytes that come after it each start the 3.5 characters again.
        {"stray bytes after the answer", good_read + Bytes{0x00, 0x00}, 5ms, 0, From::last_byte,
         4011us},
        {"a spoilt answer", spoilt(good_read), 5ms, 0, From::last_byte, 250ms},
        // 4 s and 250 ms after the request left the wire at a 1 s time-out,
        // and a character: a late answer may begin until then, and be seen.
        {"nothing", {}, 0ms, 0, From::answer_due, 3250ms + on_the_wire + 1146us},
        {"another slave's frame", other_slave, 5ms, 0, From::answer_due,
         3250ms + on_the_wire + 1146us},
        {"a late answer", good_read, 1400ms, 0, From::last_byte, 250ms},
    };
    for_each_row(rows, [](const Row& row) {
        auto owned = std::make_unique<VirtualLine>();
        VirtualLine& line = *owned;
        VirtualLine::Reply first = test::paced(row.reply, 9600, row.delay);
        for (std::size_t i = first.size() - row.together; i < first.size(); ++i)
            first[i].after = first[i - 1].after;
        line.replies.push_back(first);
        line.replies.push_back(test::paced(good_read, 9600, 5ms));
        modbus::RtuClient client(std::move(owned), 9600, 1000ms);
        REQUIRE(client.connect());
        client.read_holding_registers(0, 2, 1);
        const ReadResult second = client.read_holding_registers(0, 2, 1);
        REQUIRE_MESSAGE(!second.is_error(), second.text());
        REQUIRE(line.writes.size() == 2u);
        const Clock::time_point from = row.from == From::last_byte
                                           ? line.arrivals.at(row.reply.size() - 1).at
                                           : line.writes[0].at + 1000ms;
        const auto waited = line.writes[1].at - from;
        CAPTURE(std::chrono::duration_cast<std::chrono::microseconds>(waited).count());
        // Reading a byte costs the line 1 us of its time.
        CHECK(waited >= row.after);
        CHECK(waited <= row.after + 50us);
    });
}

// A clean byte while the line waits after a time-out keeps the framing search
// where it is: the next request then waits for the late answer's bound after
// all, and the line, quiet after the byte, must be ready before the request
// gives up.
TEST_CASE("a_byte_in_the_wait_keeps_the_search_and_the_bound") {
    auto owned = std::make_unique<VirtualLine>();
    VirtualLine& line = *owned;
    line.takes = {modbus::framing_8e1, modbus::framing_8o1};
    line.replies.push_back({});
    line.replies.push_back(test::paced(good_read, 9600, 5ms));
    modbus::RtuClient client(std::move(owned), 9600, 1000ms);
    REQUIRE(client.connect());
    const ReadResult first = client.read_holding_registers(0, 2, 1);
    REQUIRE(first.is_error());
    REQUIRE(first.fault()->kind == FaultKind::timeout);
    line.arrivals.push_back(VirtualLine::Arrival{line.clock + 100ms, 0x55});
    const ReadResult second = client.read_holding_registers(0, 2, 1);
    REQUIRE_MESSAGE(!second.is_error(), second.text());
    REQUIRE(line.writes.size() == 2u);
    CHECK(line.writes[1].at - line.writes[0].at >= 4250ms);
    CHECK(line.writes[1].framing == modbus::framing_8e1);
}

// Write Multiple Registers on an echoing adapter, to a slave that never
// answers: 01 10 08 10 00 01 02 6C has a good CRC over its first 6 bytes, so
// the copy's start is a whole answer; its rest follows, and the write is not
// confirmed. An answer that equals the copy's start, and nothing after it by
// the time-out, is the slave's.
TEST_CASE("a_multiple_write_is_not_confirmed_by_its_copy") {
    REQUIRE(test::with_crc({0x01, 0x10, 0x08, 0x10, 0x00, 0x01}) ==
            Bytes{0x01, 0x10, 0x08, 0x10, 0x00, 0x01, 0x02, 0x6C});
    for (const bool slave_answers : {false, true}) {
        CAPTURE(slave_answers);
        auto owned = std::make_unique<VirtualLine>();
        VirtualLine& line = *owned;
        line.baud = 19200;
        line.adapter_echoes = !slave_answers;
        line.respond = [slave_answers](const Bytes& request) {
            return slave_answers
                       ? test::paced(Bytes(request.begin(), request.begin() + 8), 19200, 5ms)
                       : VirtualLine::Reply{};
        };
        modbus::RtuClient client(std::move(owned), 19200, 1000ms);
        REQUIRE(client.connect());
        line.clock += 1s;
        const WriteResult written = client.write_registers(0x0810, {0x6C34}, 1);
        CHECK(written.is_error() == !slave_answers);
    }
}
