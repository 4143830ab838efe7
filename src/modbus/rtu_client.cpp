#include "modbus/rtu_client.h"

#include <algorithm>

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

// After a failed answer the line must stay quiet this long before the next
// request: the rest of a spoilt answer, or one up to this late, is read and
// dropped instead of being taken for the next request's answer. A USB adapter
// hands bytes over in bursts up to 16 ms apart, so the guard is well above that.
constexpr std::chrono::milliseconds settle_guard{250};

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
    settle_ = false;
}

Clock::time_point RtuClient::transmit_frame(const Bytes& frame) {
    const Clock::time_point answer_by = transmit(frame);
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

bool RtuClient::await_silence(std::chrono::microseconds quiet, Clock::time_point give_up,
                              std::size_t& dropped) {
    while (true) {
        const Bytes chunk = take(rtu_max_adu, std::min(quiet_since_ + quiet, give_up));
        if (!chunk.empty()) {
            dropped += chunk.size();
            if (now() >= give_up) {
                return false;
            }
            continue;
        }
        if (now() >= quiet_since_ + quiet) {
            return true;
        }
        if (now() >= give_up) {
            return false;
        }
    }
}

Answer RtuClient::exchange(const Request& request, std::uint8_t slave, Clock::time_point ready_by) {
    // Bytes already waiting, or still arriving, are read (the traffic log shows
    // them) and dropped: never sent into, never taken for this answer.
    std::size_t dropped = 0;
    if (!await_silence(settle_ ? settle_guard : inter_frame_delay_, ready_by, dropped)) {
        settle_ = true;
        quiet_since_ = std::max(quiet_since_, now());
        return Answer::failed(FaultKind::busy_line, "the line did not fall silent within " +
                                                        std::to_string(timeout().count()) +
                                                        " ms (" + std::to_string(dropped) +
                                                        " bytes dropped); nothing was sent");
    }
    settle_ = false;

    const Clock::time_point answer_by = transmit_frame(rtu_frame(slave, encode_request(request)));

    if (is_broadcast(slave)) {
        // No slave answers; give them the turnaround delay to act on it.
        const Clock::time_point until = now() + turnaround_delay;
        while (now() < until) {
            if (!take(rtu_max_adu, until).empty()) {
                settle_ = true;  // something answered a broadcast: let the line settle
            }
        }
        return Answer{};
    }

    bool stray_after = false;
    Answer answer = receive_answer(request, slave, answer_by, stray_after);
    // An exception answer is a whole, checked frame; any other fault, or stray
    // bytes after the answer, may leave more on its way.
    if (stray_after || (answer.fault && answer.fault->kind != FaultKind::exception)) {
        settle_ = true;
        // The guard counts from the failure: a late answer starts after it.
        quiet_since_ = std::max(quiet_since_, now());
    }
    return answer;
}

Answer RtuClient::receive_answer(const Request& request, std::uint8_t slave,
                                 Clock::time_point deadline, bool& stray_after) {
    Bytes answer;
    while (true) {
        const FrameScan scan = rtu_scan(answer);
        if (scan.status == FrameScan::Status::bad) {
            return Answer{scan.fault, {}, {}};
        }
        if (scan.status == FrameScan::Status::frame) {
            // The frame of the length its own bytes announce is the answer;
            // bytes after it in the same chunk are stray (a USB adapter hands
            // over a stray byte with the CRC), shown in the log and dropped.
            stray_after = answer.size() > *scan.size;
            return rtu_decode(request, slave, std::span(answer).first(*scan.size));
        }
        if (now() >= deadline) {
            return timed_out(answer.size(), scan.size);
        }
        // Room for one byte past the longest frame, so an overlong answer shows.
        const Bytes chunk = take(rtu_max_adu + 1 - answer.size(), deadline);
        if (chunk.empty()) {
            return timed_out(answer.size(), scan.size);
        }
        answer.insert(answer.end(), chunk.begin(), chunk.end());
    }
}

}  // namespace korvane::modbus
