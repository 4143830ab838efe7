#include "modbus/rtu_client.h"

#include <algorithm>

#include "modbus/rtu_framing.h"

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
    : MasterClient(timeout),
      port_(std::move(port)),
      baud_(baud > 0 ? baud : 9600),
      inter_frame_delay_(inter_frame_delay(baud_)),
      byte_time_(character_time(baud_)) {}

bool RtuClient::connect() {
    line_.open(port_, static_cast<unsigned>(baud_));
    reopen();
    quiet_since_ = now();
    settle_ = false;
    return true;
}

std::size_t RtuClient::send(const Bytes& request, const std::optional<PeerAddress>& addr) {
    const std::size_t sent = MasterClient::send(request, addr);
    // The kernel takes the bytes before they are on the wire.
    quiet_since_ = now() + byte_time_ * static_cast<long>(request.size());
    return sent;
}

Bytes RtuClient::recv(std::size_t size) {
    Bytes chunk = MasterClient::recv(size);
    if (!chunk.empty()) {
        quiet_since_ = now();
    }
    return chunk;
}

void RtuClient::write_line(std::span<const std::uint8_t> data, Clock::time_point deadline) {
    line_.write(data, deadline);
}

std::size_t RtuClient::read_line(std::uint8_t* buffer, std::size_t max,
                                 Clock::time_point deadline) {
    return line_.read_some(buffer, max, deadline);
}

bool RtuClient::await_silence(std::chrono::microseconds quiet, std::size_t& dropped) {
    const Clock::time_point give_up = deadline();
    while (true) {
        set_deadline(std::min(quiet_since_ + quiet, give_up));
        const Bytes chunk = recv(rtu_max_adu);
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

Answer RtuClient::exchange(const Request& request, std::uint8_t slave) {
    // Bytes already waiting, or still arriving, are read (the traffic log shows
    // them) and dropped: never sent into, never taken for this answer.
    std::size_t dropped = 0;
    if (!await_silence(settle_ ? settle_guard : inter_frame_delay_, dropped)) {
        settle_ = true;
        quiet_since_ = std::max(quiet_since_, now());
        return Answer::failed(FaultKind::busy_line, "the line did not fall silent within " +
                                                        std::to_string(timeout().count()) +
                                                        " ms (" + std::to_string(dropped) +
                                                        " bytes dropped); nothing was sent");
    }
    settle_ = false;

    send(rtu_frame(slave, encode_request(request)));

    if (is_broadcast(slave)) {
        // No slave answers; give them the turnaround delay to act on it.
        const Clock::time_point until = now() + turnaround_delay;
        set_deadline(until);
        while (now() < until) {
            if (!recv(rtu_max_adu).empty()) {
                settle_ = true;  // something answered a broadcast: let the line settle
            }
        }
        return Answer{};
    }

    Answer answer = receive_answer(request, slave);
    // An exception answer is a whole, checked frame; any other fault may leave
    // the rest of a frame on its way.
    if (answer.fault && answer.fault->kind != FaultKind::exception) {
        settle_ = true;
        // The guard counts from the failure: a late answer starts after it.
        quiet_since_ = std::max(quiet_since_, now());
    }
    return answer;
}

Answer RtuClient::receive_answer(const Request& request, std::uint8_t slave) {
    Bytes answer;
    while (true) {
        const auto length = rtu_answer_length(answer);
        if (length == 0u) {
            return Answer::failed(FaultKind::framing, "unrecognised answer: function code " +
                                                          hex_byte(answer[1]) + " from slave " +
                                                          std::to_string(answer[0]));
        }
        if (length && *length > rtu_max_adu) {
            return Answer::failed(FaultKind::framing,
                                  "frame longer than allowed: " + std::to_string(*length) +
                                      " bytes announced, at most " + std::to_string(rtu_max_adu));
        }
        if (length && answer.size() >= *length) {
            if (answer.size() > *length) {
                return Answer::failed(
                    FaultKind::bad_length,
                    "answer longer than expected: " + std::to_string(answer.size()) +
                        " bytes, expected " + std::to_string(*length));
            }
            return rtu_decode(request, slave, answer);
        }
        if (now() >= deadline()) {
            return timed_out(answer.size(), length);
        }
        // Room for one byte past the longest frame, so an overlong answer shows.
        const Bytes chunk = recv(rtu_max_adu + 1 - answer.size());
        if (chunk.empty()) {
            return timed_out(answer.size(), length);
        }
        answer.insert(answer.end(), chunk.begin(), chunk.end());
    }
}

}  // namespace korvane::modbus
