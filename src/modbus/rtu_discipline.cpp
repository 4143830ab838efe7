#include "modbus/rtu_discipline.h"

#include <algorithm>

#include "modbus/fault_text.h"
#include "modbus/rtu_framing.h"

namespace korvane::modbus {
namespace {

// The standard times an RTU character as 11 bits: start, 8 data, parity or a
// second stop bit, stop. Whatever the framing, the timing counts 11.
constexpr long bits_per_character = 11;

std::chrono::microseconds character_time(int baud) {
    return std::chrono::microseconds((bits_per_character * 1'000'000 + baud - 1) / baud);
}

// 3.5 character times, rounded up (9600 baud: 4011 us); a fixed 1750 us above
// 19200 baud (Modbus over Serial Line V1.02, 2.5.1.1).
std::chrono::microseconds inter_frame_delay(int baud) {
    if (baud > 19200) {
        return std::chrono::microseconds(1750);
    }
    return std::chrono::microseconds((7 * bits_per_character * 1'000'000 + 2 * baud - 1) /
                                     (2 * baud));
}

// After a spoilt answer the line must stay quiet this long before the next
// request: the rest of it is read and dropped instead of being taken for the
// next request's answer. A USB adapter hands bytes over in bursts up to 16 ms
// apart, so the guard is well above that.
constexpr std::chrono::milliseconds settle_guard{250};

}  // namespace

RtuDiscipline::RtuDiscipline(int baud, std::chrono::milliseconds timeout)
    : timeout_(timeout),
      inter_frame_delay_(inter_frame_delay(baud)),
      byte_time_(character_time(baud)),
      baud_(baud) {}

void RtuDiscipline::connected(std::vector<Framing> taken) {
    search_.start(std::move(taken), baud_);
}

void RtuDiscipline::opened(Clock::time_point now) {
    // The port came back while the last request's answer was owed (the
    // adapter went away meanwhile): it may still come, over the new port.
    if (owed_) {
        not_before_ = std::max(not_before_, off_wire_ + latest_answer());
    }
    state_ = State::settle;
    quiet_since_ = now;
    late_.reset();
    awaited_.reset();
    echoes_ = false;
}

std::chrono::microseconds RtuDiscipline::quiet() const {
    switch (state_) {
        case State::frame_gap:
            return inter_frame_delay_;
        case State::settle:
        case State::answer_came:
            return settle_guard;
        case State::awaiting_answer:
            // The answer may come as late as the time-out once more; each
            // byte that arrives meanwhile starts the silence again.
            return timeout_ + settle_guard;
    }
    return settle_guard;
}

Clock::time_point RtuDiscipline::silent_from() const {
    return awaited_ ? std::max(quiet_since_, awaited_->until) : quiet_since_;
}

std::optional<Clock::time_point> RtuDiscipline::late_answer_bound() const {
    // A late answer to the awaited request may begin up to four time-outs
    // after the request left the wire; a request sent before would take it
    // for its own answer, since RTU frames carry no transaction id. The
    // 250 ms on top is for an adapter that hands its first bytes over late.
    if (state_ != State::awaiting_answer || !awaited_) {
        return std::nullopt;
    }
    return awaited_->off_wire + latest_answer();
}

std::chrono::milliseconds RtuDiscipline::latest_answer() const {
    return 4 * timeout_ + settle_guard;
}

Clock::time_point RtuDiscipline::ready_at() const {
    const Clock::time_point silent = silent_from() + quiet();
    // A request at the opposite parity (the framing search) would hear a
    // late answer only with errors. What it hears meanwhile may keep the
    // search where it is, and then the bound holds after all.
    const std::optional<Clock::time_point> bound =
        search_.moves_to_opposite_parity() ? std::nullopt : late_answer_bound();
    return std::max({silent, bound.value_or(silent), not_before_});
}

Clock::time_point RtuDiscipline::give_up(Clock::time_point ready_by) const {
    // A line that keeps talking after a time-out ends the wait after that
    // silence and two time-outs; otherwise by the request's own bound. It
    // leaves room for a late answer that comes at the last moment, and the
    // silence after it, also where the framing search would not wait for it
    // (what comes meanwhile may keep the search from moving on).
    if (state_ == State::awaiting_answer) {
        const Clock::time_point talking = ready_by + timeout_ + settle_guard + timeout_;
        const std::optional<Clock::time_point> bound = late_answer_bound();
        return bound ? std::max(talking,
                                *bound + byte_time_ * static_cast<long>(rtu_max_adu) + settle_guard)
                     : talking;
    }
    return std::max(ready_by, not_before_);
}

void RtuDiscipline::look_for_awaited_answer(std::span<const std::uint8_t> bytes,
                                            Clock::time_point now, bool was_waiting) {
    if (!awaited_ || bytes.empty()) {
        return;
    }
    Bytes& received = awaited_->received;
    received.insert(received.end(), bytes.begin(), bytes.end());
    if (holds_answer(received, awaited_->slave, awaited_->function)) {
        // The slave has answered after all: the rest of its frame is all
        // that may still come. After a time-out that is a late answer; when
        // it was found already waiting, when it came nothing tells.
        if (awaited_->after_time_out && !late_) {
            late_ = was_waiting
                        ? LateAnswer{timeout_, true}
                        : LateAnswer{
                              std::chrono::duration_cast<std::chrono::milliseconds>(now - sent_at_),
                              false};
        }
        awaited_.reset();
        owed_ = false;
        state_ = State::answer_came;
        return;
    }
    // A frame still to complete starts in the last bytes.
    if (received.size() > rtu_max_adu) {
        received.erase(received.begin(), received.end() - static_cast<long>(rtu_max_adu));
    }
}

void RtuDiscipline::dropped(std::span<const std::uint8_t> bytes, const LineErrors& errors,
                            Clock::time_point now, bool was_waiting) {
    if (!bytes.empty()) {
        quiet_since_ = now;
    }
    search_.heard(bytes, errors);
    look_for_awaited_answer(bytes, now, was_waiting);
}

void RtuDiscipline::stayed_busy(Clock::time_point now) {
    // Whatever talked may go on: the next request waits for a settle too,
    // after a time-out still as long as after one.
    if (state_ != State::awaiting_answer) {
        state_ = state_ == State::answer_came ? State::awaiting_answer : State::settle;
    }
    quiet_since_ = std::max(quiet_since_, now);
}

std::optional<RtuDiscipline::LateAnswer> RtuDiscipline::request_goes() {
    state_ = State::frame_gap;
    awaited_.reset();
    not_before_ = {};
    std::optional<LateAnswer> previous = late_;
    late_.reset();
    return previous;
}

void RtuDiscipline::sent(std::size_t frame_size, Clock::time_point now) {
    sent_at_ = now;
    quiet_since_ = now + byte_time_ * static_cast<long>(frame_size);
    off_wire_ = quiet_since_;
    owed_ = true;
}

void RtuDiscipline::answer_bytes(Clock::time_point now) {
    quiet_since_ = now;
}

void RtuDiscipline::answered(const Request& request, std::uint8_t slave, const Received& received,
                             Clock::time_point answer_by, Clock::time_point now) {
    LineErrors errors = received.errors;
    errors.marks = received.marks;
    search_.heard(received.bytes, errors);
    echoes_ = echoes_ || received.echoed;
    switch (received.came) {
        case Came::own_answer:
            owed_ = false;
            if (!received.answer.fault || received.answer.fault->kind == FaultKind::exception) {
                // A whole, checked frame: the slave has finished. Stray bytes
                // behind it may have more behind them.
                if (!received.stray_after) {
                    return;
                }
            }
            // Else the rest of a spoilt frame may still be on its way.
            state_ = State::settle;
            break;
        case Came::nothing:
        case Came::part:
            // The answer, or its rest, may come as late as the time-out again;
            // once it has come, only the rest of its frame may follow.
            state_ = State::awaiting_answer;
            awaited_ =
                AwaitedAnswer{request.function, slave, true, received.bytes, answer_by, off_wire_};
            break;
        case Came::other_first:
            // The slave's own answer may still come, until the time-out and
            // as late as after one: the line settles as after a time-out, from
            // the end of the answer's time, unless it turns up meanwhile.
            state_ = State::awaiting_answer;
            awaited_ =
                AwaitedAnswer{request.function, slave, false, received.bytes, answer_by, off_wire_};
            break;
    }
    // The guard counts from the failure: a late answer starts after it.
    quiet_since_ = std::max(quiet_since_, now);
}

void RtuDiscipline::broadcast_sent() {
    owed_ = false;
}

void RtuDiscipline::broadcast_answered() {
    state_ = State::settle;
}

Fault RtuDiscipline::busy_fault(Clock::duration waited, std::size_t dropped) const {
    // The wait this request was given, not the one measured: a late timer
    // wake must not change the text.
    return faults::line_stayed_busy(
        timeout_ + std::chrono::duration_cast<std::chrono::milliseconds>(waited), dropped);
}

std::string RtuDiscipline::timeout_note(const std::optional<LateAnswer>& previous_late) const {
    if (previous_late) {
        // Dropped before this request: most likely the slave is slow, not gone.
        return faults::late_answer_note(previous_late->after, previous_late->at_least);
    }
    return search_.tried_text();
}

}  // namespace korvane::modbus
