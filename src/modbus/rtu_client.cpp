#include "modbus/rtu_client.h"

#include <algorithm>

#include "modbus/crc16.h"
#include "modbus/rtu_framing.h"
#include "modbus/serial_line.h"

namespace korvane::modbus {
namespace {

// The standard times an RTU character as 11 bits: start, 8 data, parity or a
// second stop bit, stop.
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
// apart, so the guard is well above that. The first request after the port
// opens waits as long: nothing is known of the line yet.
constexpr std::chrono::milliseconds settle_guard{250};

// After a time-out the answer may still come, as late as the time-out once
// more; the line must then stay silent for the time-out and the guard before
// the next request, each byte that arrives meanwhile starting it again. A
// line that keeps talking ends the wait after that silence and two time-outs.
std::chrono::microseconds settle_after_timeout(std::chrono::milliseconds timeout) {
    return timeout + settle_guard;
}

// Whether the bytes hold, at any offset, a whole frame with a good CRC from
// the slave, answering the function or refusing it.
bool holds_answer(std::span<const std::uint8_t> bytes, std::uint8_t slave, Function function) {
    for (std::size_t at = 0; at + rtu_exception_adu <= bytes.size(); ++at) {
        if (bytes[at] != slave) {
            continue;
        }
        const auto rest = bytes.subspan(at);
        const FrameScan scan = rtu_scan(rest);
        if (scan.status != FrameScan::Status::frame ||
            (rest[1] & 0x7F) != static_cast<std::uint8_t>(function)) {
            continue;
        }
        const std::size_t size = *scan.size;
        const std::uint16_t carried =
            static_cast<std::uint16_t>(rest[size - 2] | rest[size - 1] << 8);
        if (carried == crc16(rest.first(size - 2))) {
            return true;
        }
    }
    return false;
}

// Whether a frame whose CRC failed is still the slave's own answer, damaged on
// the way: its address, its function (or the exception) and the length the
// answer to this request has. Anything else (a read's echo cut short, noise
// that begins like it) may be followed by the real answer.
bool spoilt_answer_of(std::span<const std::uint8_t> frame, std::uint8_t slave,
                      const Request& request) {
    if (frame.size() < rtu_exception_adu || frame[0] != slave ||
        (frame[1] & 0x7F) != static_cast<std::uint8_t>(request.function)) {
        return false;
    }
    if (frame[1] & 0x80) {
        return frame.size() == rtu_exception_adu;
    }
    return frame.size() == rtu_answer_size(request);
}

// What the slaves get to act on a broadcast before the next request
// (Modbus over Serial Line V1.02, 2.4.1: typically 100 to 200 ms).
constexpr std::chrono::milliseconds turnaround_delay{100};

}  // namespace

RtuClient::RtuClient(std::string port, int baud, std::chrono::milliseconds timeout)
    : RtuClient(make_serial_line(std::move(port), static_cast<unsigned>(baud > 0 ? baud : 9600)),
                baud, timeout) {}

RtuClient::RtuClient(LinePtr line, int baud, std::chrono::milliseconds timeout)
    : MasterClient(std::move(line), timeout),
      baud_(baud > 0 ? baud : 9600),
      inter_frame_delay_(inter_frame_delay(baud_)),
      byte_time_(character_time(baud_)) {}

void RtuClient::on_opened() {
    quiet_since_ = now();
    settle_ = settle_guard;
    late_.reset();
    timed_out_ = false;
    awaited_.reset();
    echoes_ = false;
    opened_ = true;
}

Clock::time_point RtuClient::transmit_frame(const Bytes& frame) {
    const Clock::time_point answer_by = transmit(frame);
    sent_at_ = now();
    // The kernel takes the bytes before they are on the wire.
    quiet_since_ = now() + byte_time_ * static_cast<long>(frame.size());
    return answer_by;
}

Bytes RtuClient::take(std::size_t size, Clock::time_point deadline) {
    Bytes chunk = recv_until(size, deadline);
    if (!chunk.empty()) {
        quiet_since_ = now();
    }
    return chunk;
}

Clock::time_point RtuClient::silent_from() const {
    return awaited_ ? std::max(quiet_since_, awaited_->until) : quiet_since_;
}

void RtuClient::look_for_awaited_answer(const Bytes& chunk, bool was_waiting,
                                        std::chrono::microseconds& quiet) {
    if (!awaited_ || chunk.empty()) {
        return;
    }
    Bytes& received = awaited_->received;
    received.insert(received.end(), chunk.begin(), chunk.end());
    if (holds_answer(received, awaited_->slave, awaited_->function)) {
        // The slave has answered after all: the rest of its frame is all
        // that may still come. After a time-out that is a late answer; when
        // it was found already waiting, when it came nothing tells.
        if (timed_out_ && !late_) {
            late_ = was_waiting ? LateAnswer{timeout(), true}
                                : LateAnswer{std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 now() - sent_at_),
                                             false};
        }
        awaited_.reset();
        quiet = settle_guard;
        return;
    }
    // A frame still to complete starts in the last bytes.
    if (received.size() > rtu_max_adu) {
        received.erase(received.begin(), received.end() - static_cast<long>(rtu_max_adu));
    }
}

bool RtuClient::await_silence(std::chrono::microseconds quiet, Clock::time_point give_up,
                              std::size_t& dropped) {
    while (true) {
        const Bytes chunk = take(rtu_max_adu, std::min(silent_from() + quiet, give_up));
        if (!chunk.empty()) {
            dropped += chunk.size();
            look_for_awaited_answer(chunk, false, quiet);
            if (now() >= give_up) {
                return false;
            }
            continue;
        }
        if (now() >= silent_from() + quiet) {
            return true;
        }
        if (now() >= give_up) {
            return false;
        }
    }
}

Answer RtuClient::exchange(const Request& request, std::uint8_t slave, Clock::time_point ready_by) {
    if (opened_ && !line().is_open()) {
        // The port went away (a USB adapter pulled out): try once to open it
        // again. While it is not back, this request fails with the reason.
        line().reopen(ready_by);
        on_opened();
    }
    // Bytes already waiting, or still arriving, are read (the traffic log shows
    // them) and dropped: never sent into, never taken for this answer.
    const bool long_settle = settle_ > std::chrono::microseconds(settle_guard);
    std::chrono::microseconds quiet = settle_.count() > 0 ? settle_ : inter_frame_delay_;
    const Clock::time_point give_up = long_settle ? ready_by + settle_ + timeout() : ready_by;
    std::size_t dropped = 0;
    if (awaited_) {
        // What is waiting already came at some moment since the last request
        // gave up; what comes from now on is timed as it comes.
        const Bytes waiting = take(rtu_max_adu, now());
        dropped = waiting.size();
        look_for_awaited_answer(waiting, true, quiet);
    }
    const bool silent = await_silence(quiet, give_up, dropped);
    if (!silent) {
        // Whatever talked may go on: the next request waits for a settle too.
        settle_ = std::max(settle_, std::chrono::microseconds(settle_guard));
        quiet_since_ = std::max(quiet_since_, now());
        // The wait this request was given, not the one measured: a late timer
        // wake must not change the text.
        const auto waited =
            timeout() + std::chrono::duration_cast<std::chrono::milliseconds>(give_up - ready_by);
        return Answer::failed(FaultKind::busy_line, "the line did not fall silent within " +
                                                        std::to_string(waited.count()) + " ms (" +
                                                        std::to_string(dropped) +
                                                        " bytes dropped); nothing was sent");
    }
    settle_ = std::chrono::microseconds(0);
    timed_out_ = false;
    awaited_.reset();
    const std::optional<LateAnswer> previous_late = late_;
    late_.reset();

    const Bytes frame = rtu_frame(slave, encode_request(request));
    const Clock::time_point answer_by = transmit_frame(frame);

    if (is_broadcast(slave)) {
        // No slave answers; give them the turnaround delay to act on it.
        const Clock::time_point until = now() + turnaround_delay;
        while (now() < until) {
            if (!take(rtu_max_adu, until).empty()) {
                settle_ = settle_guard;  // something answered a broadcast: let the line settle
            }
        }
        return Answer{};
    }

    Received received = receive_answer(request, frame, slave, answer_by);
    settle_after(request, slave, received, answer_by);
    Answer& answer = received.answer;
    if (answer.fault && answer.fault->kind == FaultKind::timeout && previous_late) {
        // Dropped before this request: most likely the slave is slow, not gone.
        answer.fault->text += std::string(" (the previous answer came ") +
                              (previous_late->at_least ? "more than " : "") +
                              std::to_string(previous_late->after.count()) +
                              " ms after its request: the slave is slower than the time-out)";
    }
    return std::move(answer);
}

void RtuClient::settle_after(const Request& request, std::uint8_t slave, const Received& received,
                             Clock::time_point answer_by) {
    const Answer& answer = received.answer;
    if (!answer.fault || answer.fault->kind == FaultKind::exception) {
        // A whole, checked frame: the slave has finished. Stray bytes behind
        // it may have more behind them.
        if (received.stray_after) {
            settle_ = settle_guard;
            quiet_since_ = std::max(quiet_since_, now());
        }
        return;
    }
    switch (answer.fault->kind) {
        case FaultKind::timeout:
        case FaultKind::incomplete:
            // The answer, or its rest, may come as late as the time-out again;
            // once it has come, only the rest of its frame may follow.
            settle_ = settle_after_timeout(timeout());
            timed_out_ = true;
            awaited_ = AwaitedAnswer{request.function, slave, received.bytes, answer_by};
            break;
        default:
            if (received.slave_answered) {
                // The rest of a spoilt frame may still be on its way.
                settle_ = settle_guard;
                break;
            }
            // Something else came first: the slave's own answer may still
            // come, until the time-out and as late as after one. The line
            // settles as after a time-out, from the end of the answer's
            // time, unless that answer turns up meanwhile.
            settle_ = settle_after_timeout(timeout());
            awaited_ = AwaitedAnswer{request.function, slave, received.bytes, answer_by};
            break;
    }
    // The guard counts from the failure: a late answer starts after it.
    quiet_since_ = std::max(quiet_since_, now());
}

RtuClient::Received RtuClient::receive_answer(const Request& request, const Bytes& sent,
                                              std::uint8_t slave, Clock::time_point deadline) {
    Bytes answer;
    // `frame`: the bytes taken for a frame at the start, if they were cut.
    auto received = [&](Answer result, std::span<const std::uint8_t> frame) {
        const bool answered = holds_answer(answer, slave, request.function) ||
                              spoilt_answer_of(frame, slave, request);
        return Received{std::move(result), false, answered, answer};
    };
    // Bytes that begin with the request itself, byte for byte, are the
    // adapter's own transmission (an RS-485 adapter that hears itself): they
    // are dropped and the answer is read after them. A read's echo is told
    // from its answer by its third byte, which would have to be the byte count
    // and is the start address's high byte; a write's answer is its request
    // again, so on a line known to echo a write is confirmed only by a second
    // copy. Before the line has shown that it echoes (a write before any
    // read), a write's first copy is taken for its answer: nothing can tell
    // them apart then.
    bool may_be_echo = true;
    while (true) {
        if (may_be_echo && !answer.empty()) {
            const std::size_t compared = std::min(answer.size(), sent.size());
            may_be_echo = std::equal(answer.begin(), answer.begin() + compared, sent.begin());
            if (may_be_echo && answer.size() >= sent.size() &&
                (echoes_ || is_read(request.function))) {
                echoes_ = true;
                answer.erase(answer.begin(), answer.begin() + static_cast<long>(sent.size()));
                may_be_echo = false;
                continue;
            }
        }
        const bool echo_so_far = may_be_echo && !answer.empty() && answer.size() < sent.size();
        const FrameScan scan = echo_so_far ? FrameScan{} : rtu_scan(answer);
        if (scan.status == FrameScan::Status::bad) {
            return received(Answer{scan.fault, {}, {}}, {});
        }
        if (scan.status == FrameScan::Status::frame) {
            const std::size_t tail = answer.size() - *scan.size;
            if (tail >= rtu_exception_adu) {
                if (std::equal(sent.begin(), sent.end(), answer.begin(), answer.end() - tail)) {
                    // The adapter's copy of a write, with the answer behind it
                    // in the same chunk: the line echoes.
                    echoes_ = true;
                    answer.erase(answer.begin(), answer.begin() + static_cast<long>(sent.size()));
                    may_be_echo = false;
                    continue;
                }
                // A frame that fails its own checks (its CRC, another slave)
                // is no answer to this request, whatever came behind it: it
                // is judged by itself, however the bytes were cut.
                const auto first = std::span(answer).first(*scan.size);
                Answer judged = rtu_decode(request, slave, first);
                if (judged.fault && judged.fault->kind != FaultKind::exception) {
                    Received result = received(std::move(judged), first);
                    result.stray_after = true;
                    return result;
                }
                // An answer with room for another frame behind it: which one
                // is this request's answer cannot be told.
                return received(
                    Answer::failed(FaultKind::bad_length,
                                   "answer longer than expected: " + std::to_string(answer.size()) +
                                       " bytes, expected " + std::to_string(*scan.size)),
                    std::span(answer).first(*scan.size));
            }
            // The frame of the length its own bytes announce is the answer; a
            // byte or a few after it in the same chunk are stray (a USB adapter
            // hands over a stray byte with the CRC), shown in the log and dropped.
            const auto frame = std::span(answer).first(*scan.size);
            Received result = received(rtu_decode(request, slave, frame), frame);
            result.stray_after = tail > 0;
            return result;
        }
        if (now() >= deadline) {
            return received(timed_out(answer.size(), scan.size), {});
        }
        // The frame is unknown or shorter than the longest: there is room.
        const Bytes chunk = take(rtu_max_adu - answer.size(), deadline);
        if (chunk.empty()) {
            return received(timed_out(answer.size(), scan.size), {});
        }
        answer.insert(answer.end(), chunk.begin(), chunk.end());
    }
}

}  // namespace korvane::modbus
