#pragma once
// The RTU line discipline: when a request may go on a half-duplex bus, and
// what the bytes around it are. RTU frames carry no transaction id and a
// request sent into an answer destroys both, so the line's silence decides:
// 3.5 characters after a whole answer, 250 ms after a spoilt one, and after a
// time-out as long as the time-out and 250 ms more, and no sooner than four
// time-outs and 250 ms after the request left the wire unless the late
// answer has come, so that a late answer is never taken for a later
// request's. The framing search goes beside it.
//
// No I/O and no clock of its own: it is fed events (bytes arrived at a time,
// with their line errors; a frame sent; what came for a request) and asked
// when the line is ready, until when it may keep talking, and what a
// failure's text says. RtuClient drives it over the line.

#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "modbus/fault.h"
#include "modbus/framing_search.h"
#include "modbus/line.h"
#include "modbus/rtu_answer.h"

namespace korvane::modbus {

class RtuDiscipline {
public:
    enum class State {
        // A whole answer left the line: 3.5 characters of silence before the
        // next request.
        frame_gap,
        // After a spoilt answer, stray bytes, something that answered a
        // broadcast, a line that did not fall silent, and when the port has
        // just opened (nothing is known of the line yet): 250 ms of silence.
        settle,
        // The answer to the last request may still come (it timed out, or
        // something else came first): silence for the time-out and 250 ms,
        // from the end of the answer's time, and until four time-outs and
        // 250 ms after the request left the wire unless it turns up; what
        // comes is searched for it.
        // A line that did not fall silent after it turned up comes back here,
        // with the long silence and nothing awaited.
        awaiting_answer,
        // The awaited answer turned up: only the rest of its frame may follow,
        // so 250 ms of silence after it.
        answer_came,
    };

    // How late the last request's answer came, when it came after its
    // time-out: when it was found already waiting, only that it was late.
    struct LateAnswer {
        std::chrono::milliseconds after;
        bool at_least;
    };

    RtuDiscipline(int baud, std::chrono::milliseconds timeout);

    // A new connection on a line that takes these framings (the first is
    // set): the framing search starts again.
    void connected(std::vector<Framing> taken);
    // The port opened, at Connect or again after it went away.
    void opened(Clock::time_point now);

    // Getting the line ready for a request.
    // A chunk came while the line settles; `was_waiting`: it was found there
    // when the request began, so when it came is not known.
    void dropped(std::span<const std::uint8_t> bytes, const LineErrors& errors,
                 Clock::time_point now, bool was_waiting);
    // The line did not fall silent in time: nothing was sent.
    void stayed_busy(Clock::time_point now);
    // The line fell silent and the request goes: what is known of how late
    // the answer before it came.
    std::optional<LateAnswer> request_goes();
    // The frame went to the line at `now`; the kernel takes it before it is
    // on the wire.
    void sent(std::size_t frame_size, Clock::time_point now);

    // The answer.
    // A chunk of it came at `now`.
    void answer_bytes(Clock::time_point now);
    // What came for the request by its deadline `answer_by`, with what the
    // port said of those bytes. A copy of the request among them shows that
    // the line echoes, for the rest of the connection.
    void answered(const Request& request, std::uint8_t slave, const Received& received,
                  Clock::time_point answer_by, Clock::time_point now);
    // The frame that went was a broadcast: no answer is owed.
    void broadcast_sent();
    // Something answered a broadcast, which no slave does.
    void broadcast_answered();

    State state() const { return state_; }
    // An answer is awaited, and what comes is searched for it.
    bool awaits_answer() const { return awaited_.has_value(); }
    // When the line will have been silent for long enough, if nothing more
    // comes; and until when a line that keeps talking may hold a request
    // back that must be ready by `ready_by`.
    Clock::time_point ready_at() const;
    Clock::time_point give_up(Clock::time_point ready_by) const;
    // The line hands each request back (an RS-485 adapter that hears itself).
    bool echoes() const { return echoes_; }
    FramingSearch& search() { return search_; }
    const FramingSearch& search() const { return search_; }

    // The texts a failure carries.
    // `waited`: how long past its own bound the request was given, as
    // give_up() said when it began.
    Fault busy_fault(Clock::duration waited, std::size_t dropped) const;
    // What a time-out adds in brackets: how late the answer before came, or
    // the framings tried while the search is on; empty otherwise.
    std::string timeout_note(const std::optional<LateAnswer>& previous_late) const;

private:
    std::chrono::microseconds quiet() const;
    Clock::time_point silent_from() const;
    std::optional<Clock::time_point> late_answer_bound() const;
    // How long after a request left the wire its answer may still begin.
    std::chrono::milliseconds latest_answer() const;
    void look_for_awaited_answer(std::span<const std::uint8_t> bytes, Clock::time_point now,
                                 bool was_waiting);

    const std::chrono::milliseconds timeout_;
    const std::chrono::microseconds inter_frame_delay_;
    const std::chrono::microseconds byte_time_;
    State state_ = State::settle;
    // When the line last fell silent: the end of the last byte sent or seen.
    Clock::time_point quiet_since_{};
    Clock::time_point sent_at_{};
    std::optional<LateAnswer> late_;
    // While awaiting an answer: which, and what came for it so far.
    struct AwaitedAnswer {
        Function function;
        std::uint8_t slave;
        bool after_time_out;         // a late answer, if it comes
        Bytes received;              // the last bytes, as long as a frame may be
        Clock::time_point until;     // the end of its time: the silence counts from then
        Clock::time_point off_wire;  // when the request had left the wire
    };
    std::optional<AwaitedAnswer> awaited_;
    // When the last request had left the wire, and whether its answer is
    // still owed; after the port opened again, no request before this.
    Clock::time_point off_wire_{};
    bool owed_ = false;
    Clock::time_point not_before_{};
    bool echoes_ = false;
    FramingSearch search_;
    int baud_;
};

}  // namespace korvane::modbus
