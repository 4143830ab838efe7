#include "modbus/rtu_client.h"

#include <thread>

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

// After a time-out, the line must stay quiet this long before the next request:
// an answer up to this late is dropped, not taken for the next request's.
// RTU frames carry no transaction id, so nothing else can tell them apart.
constexpr std::chrono::milliseconds late_answer_guard{250};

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
    quiet_since_ = Clock::now();
    return true;
}

void RtuClient::write_line(std::span<const std::uint8_t> data, Clock::time_point deadline) {
    line_.write(data, deadline);
    // The kernel takes the bytes before they are on the wire.
    quiet_since_ = Clock::now() + byte_time_ * static_cast<long>(data.size());
}

std::size_t RtuClient::read_line(std::uint8_t* buffer, std::size_t max,
                                 Clock::time_point deadline) {
    const std::size_t n = line_.read_some(buffer, max, deadline);
    if (n > 0) {
        quiet_since_ = Clock::now();
    }
    return n;
}

void RtuClient::drop_stale_input() {
    // Read, so that the traffic log shows them, and drop: bytes already waiting,
    // and after a time-out whatever arrives until the line stays quiet.
    const auto quiet = answer_outstanding_ ? late_answer_guard : std::chrono::milliseconds(0);
    answer_outstanding_ = false;
    const auto give_up = Clock::now() + timeout();  // a chattering line cannot hold the link
    do {
        set_deadline(Clock::now() + quiet);
    } while (!recv(rtu_max_adu).empty() && Clock::now() < give_up);
}

Answer RtuClient::exchange(const Request& request, std::uint8_t slave) {
    // A late answer to an earlier request must not pass for this one.
    drop_stale_input();
    std::this_thread::sleep_until(quiet_since_ + inter_frame_delay_);

    send(rtu_frame(slave, encode_request(request)));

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
        // Room for one byte past the longest frame, so an overlong answer shows.
        const Bytes chunk = recv(rtu_max_adu + 1 - answer.size());
        if (chunk.empty()) {
            answer_outstanding_ = true;
            return timed_out(answer.size(), length);
        }
        answer.insert(answer.end(), chunk.begin(), chunk.end());
    }
}

}  // namespace korvane::modbus
