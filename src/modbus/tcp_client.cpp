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
    line_.shut();
    line_.reset_cancel();
    reopen();
    return open_line(now() + timeout());
}

bool TcpClient::open_line(Clock::time_point deadline) {
    const auto endpoints = line_.resolve(host_, static_cast<std::uint16_t>(port_));
    return line_.open(endpoints, deadline);
}

void TcpClient::write_line(std::span<const std::uint8_t> data, Clock::time_point deadline) {
    line_.write(data, deadline);
}

std::size_t TcpClient::read_line(std::uint8_t* buffer, std::size_t max,
                                 Clock::time_point deadline) {
    return line_.read_some(buffer, max, deadline);
}

void TcpClient::make_ready() {
    // Every earlier request has ended: what is left of its answer is stale.
    pending_.clear();
    const Clock::time_point give_up = deadline();
    if (line_is_open()) {
        // Read what is waiting, without waiting: a stray byte or a late answer
        // shows in the log and is dropped, and an end of file or a reset that
        // the slave sent while the link was idle is found out here, not by
        // the request.
        try {
            set_deadline(now());
            while (!recv(read_chunk).empty() && now() < give_up) {
            }
        } catch (const ModbusError&) {
            if (closed()) {
                throw;  // cancelled by close(), not ended by the slave
            }
        }
    }
    if (!line_is_open()) {
        // The slave dropped the connection: open it again, so polling resumes by
        // itself when a rebooted slave is back.
        if (closed()) {
            throw ModbusError(closed_link_text);
        }
        if (!open_line(give_up)) {
            throw ModbusError("cannot reach " + host_ + ":" + std::to_string(port_));
        }
    }
}

Answer TcpClient::no_answer(std::uint16_t id, std::size_t skipped) {
    const std::size_t partial = pending_.size();
    if (partial > 0) {
        // Half a frame that never completed: the stream cannot be trusted.
        shut_line();
        pending_.clear();
    }
    if (skipped > 0 && partial == 0) {
        // Answers did come, only none to this request: say so.
        const std::string others =
            skipped == 1 ? " answer with another id skipped" : " answers with other ids skipped";
        return Answer::failed(FaultKind::timeout, "no answer with transaction id " +
                                                      std::to_string(id) + " within " +
                                                      std::to_string(timeout().count()) + " ms; " +
                                                      std::to_string(skipped) + others);
    }
    return timed_out(partial, std::nullopt);
}

Answer TcpClient::exchange(const Request& request, std::uint8_t slave) {
    make_ready();
    const std::uint16_t id = ++transaction_id_;
    send(tcp_frame(id, slave, encode_request(request)));

    std::size_t skipped = 0;
    while (true) {
        const MbapScan scan = scan_mbap(pending_);
        if (scan.status == MbapScan::Status::bad) {
            // The stream has lost its frame boundaries: start afresh next time.
            shut_line();
            pending_.clear();
            return Answer::failed(FaultKind::framing, scan.error);
        }
        if (scan.status == MbapScan::Status::frame) {
            const std::span<const std::uint8_t> frame(pending_.data(), scan.frame_size);
            if (scan.transaction_id != id) {
                // A late answer to an earlier request: skip it and read on.
                pending_.erase(pending_.begin(), pending_.begin() + scan.frame_size);
                ++skipped;
                continue;
            }
            Answer answer = tcp_decode(request, slave, frame);
            pending_.erase(pending_.begin(), pending_.begin() + scan.frame_size);
            return answer;
        }
        // Frames that keep coming must not hold the request past its deadline.
        if (now() >= deadline()) {
            return no_answer(id, skipped);
        }
        const Bytes chunk = recv(read_chunk);
        if (chunk.empty()) {
            return no_answer(id, skipped);
        }
        pending_.insert(pending_.end(), chunk.begin(), chunk.end());
    }
}

}  // namespace korvane::modbus
