#include "modbus/rtu_discipline.h"

#include <algorithm>

#include "modbus/fault_text.h"
#include "modbus/rtu_framing.h"
#include "modbus/tcp_framing.h"

namespace korvane::modbus {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The standard times an RTU character as 11 bits: start, 8 data, parity or a
// second stop bit, stop. Whatever the framing, the timing counts 11.
constexpr long bits_per_character = 11;

microseconds character_time(int baud) {
    return microseconds((bits_per_character * 1'000'000 + baud - 1) / baud);
}

// 3.5 character times, rounded up (9600 baud: 4011 us); a fixed 1750 us above
// 19200 baud (Modbus over Serial Line V1.02, 2.5.1.1).
microseconds inter_frame_delay(int baud) {
    if (baud > 19200) {
        return microseconds(1750);
    }
    return microseconds((7 * bits_per_character * 1'000'000 + 2 * baud - 1) / (2 * baud));
}

// After a spoilt answer the line must stay quiet this long before the next
// request: the rest of it is read and dropped instead of being taken for the
// next request's answer. A USB adapter hands bytes over in bursts up to 16 ms
// apart, so the guard is well above that; an adapter may hand the first bytes
// of an answer over this late too.
constexpr milliseconds settle_guard{250};

// The wait after a time-out. An RTU answer that comes after its time-out
// looks exactly like an answer to the next request, so the next request goes
// only once the late answer can no longer begin. How late may it be? A slave
// slower than its time-out is slow by the work it does, which does not grow
// with the time-out the user picked: a late answer is awaited this long past
// the time-out, so a longer time-out costs only itself, and a dead slave is
// asked once every time-out and these 3 s more...
constexpr milliseconds late_answer_margin{3000};
// ...and never for less than 4 s after its request (1 s time-outs have
// always caught answers up to 4 s late: a shorter time-out keeps that). An
// answer that begins by then is never taken for a later request's; the
// adapter's guard on top is for one that hands its first bytes over late.
// 200 ms: 4.25 s; 1 s: 4.25 s; 3 s: 6.25 s; 15 s: 18.25 s.
constexpr milliseconds late_answer_floor{4000};

}  // namespace

milliseconds RtuDiscipline::latest_answer(milliseconds timeout) {
    return std::max(timeout + late_answer_margin, late_answer_floor) + settle_guard;
}

RtuDiscipline::Timing RtuDiscipline::timing_of(std::optional<int> baud, milliseconds timeout) {
    if (!baud) {
        // A socket delivers a frame whole, and has no line to keep silent.
        return Timing{std::nullopt, timeout, microseconds(0), microseconds(0)};
    }
    return Timing{baud, timeout, character_time(*baud), inter_frame_delay(*baud)};
}

RtuDiscipline::RtuDiscipline(std::optional<int> baud, milliseconds timeout)
    : timing_(timing_of(baud, timeout)), state_(Settle{}) {}

void RtuDiscipline::connected(std::vector<Framing> taken, Clock::time_point now) {
    search_.start(timing_.baud ? std::move(taken) : std::vector<Framing>{framing_8n1});
    last_frame_.clear();
    // An answer still owed on this line may come over the new connection.
    reopened(now);
}

RtuDiscipline::State RtuDiscipline::opened(Clock::time_point now) const {
    // Nothing is known of a serial line that has just opened (another master,
    // a device that talks on its own); a new connection carries nothing yet.
    if (!timing_.baud) {
        return FrameGap{now};
    }
    return Settle{now};
}

void RtuDiscipline::reopened(Clock::time_point now) {
    // The port came back while the last request's answer was owed (the
    // adapter went away meanwhile): it may still come, over the new port.
    if (const auto* answering = std::get_if<Answering>(&state_);
        answering && !answering->broadcast) {
        state_ = awaiting_late(*answering, true, now);
    } else if (auto* awaiting = std::get_if<AwaitingLate>(&state_)) {
        awaiting->since = now;
    } else {
        state_ = opened(now);
    }
    heard_.clear();
    echoes_ = false;
}

RtuDiscipline::Next RtuDiscipline::next_request(Clock::time_point ready_by) const {
    Next next{ready_by, ready_by, search_.next(heard_)};
    std::visit(
        [&](const auto& state) {
            using S = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<S, FrameGap>) {
                next.ready_at = state.since + timing_.frame_gap;
            } else if constexpr (std::is_same_v<S, Answering>) {
                next.ready_at = state.last_byte + timing_.frame_gap;
            } else if constexpr (std::is_same_v<S, AwaitingLate>) {
                // Not at another framing either: a device that does not check
                // parity hears a request at any, and answers at its own. A
                // byte of an answer that began at the last moment is whole,
                // and seen, one character later. A talking line may hold the
                // request until that answer, and the silence after it, are over.
                next.ready_at =
                    std::max(state.since + settle_guard, state.latest_start + timing_.character);
                next.give_up =
                    std::max(ready_by, state.latest_start +
                                           timing_.character * static_cast<long>(rtu_max_adu) +
                                           settle_guard);
            } else {
                next.ready_at = state.since + settle_guard;
            }
        },
        state_);
    // A quiet line is ready before the request gives up, whatever its
    // time-out: one shorter than the silence after a spoilt answer would
    // never let a request go again.
    next.give_up = std::max(next.give_up, next.ready_at);
    return next;
}

bool RtuDiscipline::framing_refused(const Framing& framing) {
    return search_.refused(framing);
}

void RtuDiscipline::heard(const Arrived& chunk, Clock::time_point now, bool found_waiting) {
    if (chunk.bytes.empty()) {
        return;
    }
    heard_.add(chunk);
    // A frame still to complete starts in the last bytes.
    heard_.keep_last(rtu_max_adu);
    search_.heard(heard_, not_a_frame_heard());
    if (auto* awaiting = std::get_if<AwaitingLate>(&state_)) {
        awaiting->since = std::max(awaiting->since, now);
        if (!holds_answer(heard_.bytes(), awaiting->slave, awaiting->function)) {
            return;
        }
        // The slave has answered after all: the rest of its frame is all
        // that may still come. After a time-out that is a late answer; when
        // it was found already waiting, when it came nothing tells.
        std::optional<LateAnswer> late;
        if (awaiting->after_time_out) {
            late =
                found_waiting
                    ? LateAnswer{timing_.timeout, true}
                    : LateAnswer{std::chrono::duration_cast<milliseconds>(now - awaiting->sent_at),
                                 false};
        }
        state_ = AnswerCame{now, late};
    } else if (auto* settle = std::get_if<Settle>(&state_)) {
        settle->since = now;
    } else if (auto* gap = std::get_if<FrameGap>(&state_)) {
        // Stray bytes after a whole answer each start the 3.5 characters again.
        gap->since = now;
    } else if (auto* came = std::get_if<AnswerCame>(&state_)) {
        came->since = now;
    } else if (auto* answering = std::get_if<Answering>(&state_)) {
        answering->last_byte = now;
    }
}

Fault RtuDiscipline::stayed_busy(Clock::time_point began, Clock::time_point gave_up,
                                 std::size_t dropped, Clock::time_point now) {
    // Whatever talked may go on: the next request waits for a settle too, and
    // after a time-out still until a late answer can no longer begin.
    if (auto* awaiting = std::get_if<AwaitingLate>(&state_)) {
        awaiting->since = std::max(awaiting->since, now);
    } else {
        state_ = Settle{now};
    }
    // The wait this request was given, not the one measured: a late timer
    // wake must not change the text.
    return faults::line_stayed_busy(std::chrono::duration_cast<milliseconds>(gave_up - began),
                                    dropped);
}

void RtuDiscipline::sent(const Request& request, std::uint8_t slave,
                         std::span<const std::uint8_t> frame, const Framing& framing,
                         Clock::time_point now) {
    std::optional<LateAnswer> late_before;
    if (const auto* came = std::get_if<AnswerCame>(&state_)) {
        late_before = came->late;
    }
    const bool broadcast = slave == 0;
    search_.request_went(framing, !broadcast);
    heard_.clear();
    last_frame_.assign(frame.begin(), frame.end());
    // The kernel takes the frame before it is on the wire.
    const Clock::time_point off_wire = now + timing_.character * static_cast<long>(frame.size());
    state_ = Answering{request.function, slave, broadcast, now, off_wire, off_wire, late_before};
}

Clock::time_point RtuDiscipline::answer_due() const {
    const auto* answering = std::get_if<Answering>(&state_);
    return answering ? answering->sent_at + timing_.timeout : Clock::time_point{};
}

void RtuDiscipline::answer_chunk(const Arrived& chunk, Clock::time_point now) {
    if (chunk.bytes.empty()) {
        return;
    }
    heard_.add(chunk);
    if (auto* answering = std::get_if<Answering>(&state_)) {
        answering->last_byte = now;
    }
}

std::span<const std::uint8_t> RtuDiscipline::not_a_frame_heard() const {
    // On a line known to echo, the copy is taken off before the answer is
    // heard: what then equals the request is the device's answer to a write.
    return echoes_ ? std::span<const std::uint8_t>{} : std::span<const std::uint8_t>(last_frame_);
}

Answer RtuDiscipline::answered(const Received& received, Clock::time_point now) {
    const auto* answering = std::get_if<Answering>(&state_);
    if (!answering) {
        return received.answer;
    }
    const Answering was = *answering;
    search_.heard(heard_, not_a_frame_heard());
    echoes_ = echoes_ || received.echoed;
    const Clock::time_point last = std::max(was.last_byte, now);
    switch (received.came) {
        case Came::own_answer: {
            const bool whole =
                !received.answer.fault || received.answer.fault->kind == FaultKind::exception;
            // A whole, checked frame: the slave has finished. Stray bytes
            // behind it may have more behind them, and the rest of a spoilt
            // frame may still be on its way.
            if (whole && !received.stray_after) {
                state_ = FrameGap{was.last_byte};
            } else {
                state_ = Settle{last};
            }
            break;
        }
        case Came::nothing:
        case Came::part:
            // The answer, or its rest, may still come; once it has come,
            // only the rest of its frame may follow.
            state_ = awaiting_late(was, true, last);
            break;
        case Came::other_first:
            // The slave's own answer may still come, in its time and after
            // it: the line settles from the end of the answer's time, unless
            // it turns up meanwhile.
            state_ = awaiting_late(was, false, std::max(last, was.sent_at + timing_.timeout));
            break;
    }
    return as_given(received, was.late_before);
}

Answer RtuDiscipline::as_given(const Received& received,
                               const std::optional<LateAnswer>& late_before) const {
    Answer answer = received.answer;
    // No value is taken from a frame whose bytes the port flagged, or from
    // an answer with errors the port does not place (Windows). A failed
    // answer that came with errors fails for them: they are its likely
    // cause. A stray byte marked beside a sound frame, or bytes lost to an
    // overrun while a whole frame with a good CRC came, spoil nothing.
    const LineErrors& errors = heard_.errors();
    if (received.frame_marked || errors.unlocated() || (answer.fault && errors.any())) {
        return Answer::failed(
            faults::line_errors(errors, received.size, search_.errors_at_every_framing()));
    }
    if (!answer.fault) {
        return answer;
    }
    // Over a socket, bytes with a Modbus TCP header are a device that speaks
    // the other protocol.
    if (!timing_.baud && answer.fault->kind != FaultKind::exception &&
        is_mbap_frame(heard_.bytes())) {
        return Answer::failed(faults::answer_is_modbus_tcp());
    }
    if (answer.fault->kind == FaultKind::timeout) {
        answer.fault = faults::noted(*answer.fault, timeout_note(late_before));
    }
    return answer;
}

RtuDiscipline::AwaitingLate RtuDiscipline::awaiting_late(const Answering& was, bool after_time_out,
                                                         Clock::time_point since) const {
    return AwaitingLate{was.function,
                        was.slave,
                        after_time_out,
                        was.sent_at,
                        was.off_wire + latest_answer(timing_.timeout),
                        since};
}

std::string RtuDiscipline::timeout_note(const std::optional<LateAnswer>& late_before) const {
    if (late_before) {
        // Dropped before this request: most likely the slave is slow, not gone.
        return faults::late_answer_note(late_before->after, late_before->at_least);
    }
    return timing_.baud ? search_.tried_text(*timing_.baud) : std::string();
}

void RtuDiscipline::answer_lost(Clock::time_point now) {
    const auto* answering = std::get_if<Answering>(&state_);
    if (!answering) {
        return;
    }
    if (answering->broadcast) {
        state_ = Settle{now};
        return;
    }
    state_ = awaiting_late(*answering, true, now);
}

void RtuDiscipline::broadcast_over() {
    const auto* answering = std::get_if<Answering>(&state_);
    if (!answering) {
        return;
    }
    // Something answered a broadcast, which no slave does: it may go on.
    if (heard_.any()) {
        state_ = Settle{answering->last_byte};
    } else {
        state_ = FrameGap{answering->off_wire};
    }
}

}  // namespace korvane::modbus
