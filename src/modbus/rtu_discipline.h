#pragma once
// The RTU line discipline: when a request may go on a half-duplex bus, at
// which framing, and what the bytes around it are. RTU frames carry no
// transaction id and a request sent into an answer destroys both, so the
// line's silence decides: 3.5 characters after a whole answer, 250 ms after
// a spoilt one, and after a time-out no sooner than a late answer can still
// begin (latest_answer(), the one rule), so that a late answer is never taken
// for a later request's. The framing search is its own, told what was heard.
//
// No I/O and no clock of its own: it is fed events (bytes heard at a time, a
// frame sent, what came for a request) and asked one question, when the next
// request may go and at which framing; and it says what a failure's text is.
// RtuClient drives it over the line, serial or a socket (RTU over TCP, which
// has no character times and no framings).
//
//   connected --> settle --> [next_request] --> answering --answered--> frame gap
//                   ^                              |                    settle
//                   |                              +--nothing, other--> awaiting late
//                   +------ 250 ms after it <-- answer came <--found-----+

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "modbus/fault.h"
#include "modbus/framing_search.h"
#include "modbus/line.h"
#include "modbus/rtu_answer.h"

namespace korvane::modbus {

class RtuDiscipline {
public:
    // How long after a request left the wire its answer may still begin: the
    // wait after a time-out, written once (rtu_discipline.cpp says why).
    static std::chrono::milliseconds latest_answer(std::chrono::milliseconds timeout);

    // A serial line at `baud`, or a socket (no baud): its timing is held here
    // alone.
    RtuDiscipline(std::optional<int> baud, std::chrono::milliseconds timeout);

    // How late the last request's answer came, when it came after its
    // time-out: when it was found already waiting, only that it was late.
    struct LateAnswer {
        std::chrono::milliseconds after;
        bool at_least;
    };

    // The states, each with its own data. `since`: when the line last fell
    // silent, the end of the last byte sent or heard.
    // After a spoilt answer, stray bytes, something that answered a
    // broadcast, a line that did not fall silent, and when the port has just
    // opened (nothing is known of the line yet): 250 ms of silence.
    struct Settle {
        Clock::time_point since;
    };
    // A whole answer left the line: 3.5 characters of silence.
    struct FrameGap {
        Clock::time_point since;
    };
    // A request is on the line, its answer being read.
    struct Answering {
        Function function;
        std::uint8_t slave;
        bool broadcast;
        Clock::time_point sent_at;
        Clock::time_point off_wire;   // when its frame had left the wire
        Clock::time_point last_byte;  // of its answer so far, else off_wire
        // How late the answer before this request came.
        std::optional<LateAnswer> late_before;
    };
    // Its answer may still come (it timed out, or something else came
    // first): silence, and no sooner than it can still begin unless it turns
    // up; what comes is searched for it.
    struct AwaitingLate {
        Function function;
        std::uint8_t slave;
        bool after_time_out;  // a late answer, if it comes
        Clock::time_point sent_at;
        Clock::time_point latest_start;  // it may begin until then
        Clock::time_point since;
    };
    // The awaited answer turned up: only the rest of its frame may follow.
    struct AnswerCame {
        Clock::time_point since;
        std::optional<LateAnswer> late;
    };
    using State = std::variant<Settle, FrameGap, Answering, AwaitingLate, AnswerCame>;
    const State& state() const { return state_; }

    // A new connection, on a line that takes these framings in the order to
    // try them: the framing search starts anew.
    void connected(std::vector<Framing> taken, Clock::time_point now);
    // The port opened again after it went away: an answer still owed may
    // come over it.
    void reopened(Clock::time_point now);

    // The one question, for a request that must be ready by `ready_by`.
    struct Next {
        // When the line will have been silent for long enough, if nothing
        // more comes.
        Clock::time_point ready_at;
        // Until when a line that keeps talking may hold the request back.
        Clock::time_point give_up;
        Framing framing;
    };
    Next next_request(Clock::time_point ready_by) const;
    // The line would not take the framing: the next one, if any is left.
    bool framing_refused(const Framing& framing);

    // Getting the line ready: bytes heard; `found_waiting`: they were there
    // when the request began, so when they came is not known.
    void heard(const Arrived& chunk, Clock::time_point now, bool found_waiting);
    // What comes is searched for the last request's answer.
    bool awaits_answer() const { return std::holds_alternative<AwaitingLate>(state_); }
    // The line did not fall silent: nothing was sent. The request began at
    // `began` and was given until `gave_up`; its fault.
    Fault stayed_busy(Clock::time_point began, Clock::time_point gave_up, std::size_t dropped,
                      Clock::time_point now);

    // The request's frame went at `framing` at `now`.
    void sent(const Request& request, std::uint8_t slave, std::span<const std::uint8_t> frame,
              const Framing& framing, Clock::time_point now);
    // One time-out after it went.
    Clock::time_point answer_due() const;
    // A chunk of its answer, or of what answered a broadcast.
    void answer_chunk(const Arrived& chunk, Clock::time_point now);
    // What was heard since it went; the reader takes the adapter's copy off.
    Heard& heard_since_request() { return heard_; }
    // What came for it by its deadline: its answer as the request gives it,
    // with the line's errors or the time-out's note in its text.
    Answer answered(const Received& received, Clock::time_point now);
    // The line failed while its answer was read: it may still come.
    void answer_lost(Clock::time_point now);
    // A broadcast's turnaround delay is over.
    void broadcast_over();

    // The line hands each request back (an RS-485 adapter that hears itself).
    bool echoes() const { return echoes_; }
    std::chrono::milliseconds timeout() const { return timing_.timeout; }
    // RTU frames over a socket: no character times, no framings.
    bool over_socket() const { return !timing_.baud; }

private:
    // The line's timing: the time-out, and at a baud rate the character time
    // and the silence between frames (none over a socket).
    struct Timing {
        std::optional<int> baud;
        std::chrono::milliseconds timeout;
        std::chrono::microseconds character;
        std::chrono::microseconds frame_gap;
    };
    static Timing timing_of(std::optional<int> baud, std::chrono::milliseconds timeout);
    // The state of a line just opened.
    State opened(Clock::time_point now) const;
    // What the framing search must not take as a frame heard: the request on
    // a line not known to echo.
    std::span<const std::uint8_t> not_a_frame_heard() const;
    // After `was`: its answer may still begin until latest_answer() after it
    // left the wire; `since`: when the line fell silent.
    AwaitingLate awaiting_late(const Answering& was, bool after_time_out,
                               Clock::time_point since) const;
    std::string timeout_note(const std::optional<LateAnswer>& late_before) const;
    Answer as_given(const Received& received, const std::optional<LateAnswer>& late_before) const;

    const Timing timing_;
    State state_;
    Heard heard_;
    Bytes last_frame_;
    FramingSearch search_;
    bool echoes_ = false;
};

}  // namespace korvane::modbus
