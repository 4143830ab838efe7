#include "modbus/tcp_client.h"

#include "modbus/tcp_framing.h"

namespace korvane::modbus {
namespace {

// Room for a frame and the next; what has arrived is read at once.
constexpr std::size_t read_chunk = 2 * tcp_max_adu;

}  // namespace

TcpClient::TcpClient(std::string host, int port, std::chrono::milliseconds timeout)
    : MasterClient(timeout), host_(std::move(host)), port_(port) {}

bool TcpClient::connect() {
    if (port_ < 1 || port_ > 65535) {
        throw ModbusError("TCP port " + std::to_string(port_) + " outside 1 to 65535");
    }
    reopen();
    return open_line(Clock::now() + timeout());
}

bool TcpClient::open_line(Clock::time_point deadline) {
    pending_.clear();
    const auto endpoints = line_.resolve(host_, static_cast<std::uint16_t>(port_));
    return line_.open(endpoints, deadline);
}

void TcpClient::shut_line() noexcept {
    line_.shut();
}

void TcpClient::write_line(std::span<const std::uint8_t> data, Clock::time_point deadline) {
    line_.write(data, deadline);
}

std::size_t TcpClient::read_line(std::uint8_t* buffer, std::size_t max,
                                 Clock::time_point deadline) {
    return line_.read_some(buffer, max, deadline);
}

Answer TcpClient::exchange(const Request& request, std::uint8_t slave) {
    if (!line_.is_open()) {
        // The slave dropped the connection earlier: try once more, so polling
        // resumes by itself when it is back.
        if (line_.cancelled()) {
            throw ModbusError(closed_link_text);
        }
        if (!open_line(deadline())) {
            throw ModbusError("cannot reach " + host_ + ":" + std::to_string(port_));
        }
    }
    const std::uint16_t id = ++transaction_id_;
    send(tcp_frame(id, slave, encode_request(request)));

    while (true) {
        const MbapScan scan = scan_mbap(pending_);
        if (scan.status == MbapScan::Status::bad) {
            // The stream has lost its frame boundaries: start afresh next time.
            line_.shut();
            pending_.clear();
            return Answer::failed(FaultKind::framing, scan.error);
        }
        if (scan.status == MbapScan::Status::frame) {
            const std::span<const std::uint8_t> frame(pending_.data(), scan.frame_size);
            if (scan.transaction_id != id) {
                // A late answer to an earlier request: skip it and read on.
                pending_.erase(pending_.begin(), pending_.begin() + scan.frame_size);
                continue;
            }
            Answer answer = tcp_decode(request, slave, frame);
            pending_.erase(pending_.begin(), pending_.begin() + scan.frame_size);
            return answer;
        }
        const Bytes chunk = recv(read_chunk);
        if (chunk.empty()) {
            const std::size_t partial = pending_.size();
            if (partial > 0) {
                // Half a frame that never completed: the stream cannot be trusted.
                line_.shut();
                pending_.clear();
            }
            return timed_out(partial, std::nullopt);
        }
        pending_.insert(pending_.end(), chunk.begin(), chunk.end());
    }
}

}  // namespace korvane::modbus
