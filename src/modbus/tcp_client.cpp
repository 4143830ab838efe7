#include "modbus/tcp_client.h"

#include "modbus/fault_text.h"

#include "modbus/rtu_framing.h"
#include "modbus/socket_line.h"
#include "modbus/tcp_framing.h"

namespace korvane::modbus {
namespace {

// Room for a frame and the next; what has arrived is read at once.
constexpr std::size_t read_chunk = 2 * tcp_max_adu;

}  // namespace

TcpClient::TcpClient(std::string host, int port, std::chrono::milliseconds timeout)
    : TcpClient(make_socket_line(host, tcp_port_or_zero(port)), host + ":" + std::to_string(port),
                port, timeout) {}

TcpClient::TcpClient(LinePtr line, std::string peer, int port, std::chrono::milliseconds timeout)
    : MasterClient(std::move(line)), timeout_(timeout), peer_(std::move(peer)), port_(port) {}

bool TcpClient::connect() {
    check_tcp_port(port_);
    return MasterClient::connect();
}

void TcpClient::make_ready(Clock::time_point ready_by) {
    // Every earlier request has ended: what is left of its answer is stale.
    pending_.clear();
    if (line().is_open()) {
        // Read what is waiting, without waiting: a stray byte or a late answer
        // shows in the log (a gulp a line) and is dropped, and an end of file
        // or a reset that the slave sent while the link was idle is found out
        // here, not by the request.
        Dropping drop(*this, read_chunk);
        try {
            while (!drop.read(read_chunk, now()).bytes.empty() && now() < ready_by) {
            }
            drop.hand_over();
        } catch (const ModbusError&) {
            drop.hand_over();
            if (closed()) {
                throw;  // cancelled by close(), not ended by the slave
            }
        }
    }
    if (!line().is_open()) {
        // The slave dropped the connection: open it again, so polling resumes by
        // itself when a rebooted slave is back.
        if (closed()) {
            throw faults::request_cancelled();  // close() came while this request waited
        }
        if (!line().reopen(ready_by)) {
            // A close() while the slave refused is the cause the user made.
            throw closed() ? faults::request_cancelled() : faults::cannot_reach(peer_);
        }
    }
}

Answer TcpClient::no_answer(std::uint16_t id, std::size_t skipped) {
    const std::size_t partial = pending_.size();
    if (partial > 0 && is_rtu_frame(pending_)) {
        // A device that speaks the other protocol: a gateway passing RTU through.
        line().shut();
        pending_.clear();
        return Answer::failed(faults::answer_is_modbus_rtu());
    }
    if (partial > 0) {
        // Half a frame that never completed: the stream cannot be trusted.
        line().shut();
        pending_.clear();
    }
    if (skipped > 0) {
        // Answers did come, only none to this request: say so. A part of one
        // more at the deadline is most likely another of them.
        return Answer::failed(faults::no_answer_with_id(id, timeout(), skipped));
    }
    return timed_out(partial, std::nullopt);
}

Answer TcpClient::exchange(const Request& request, std::uint8_t slave, Clock::time_point began) {
    make_ready(began + timeout());
    const std::uint16_t id = ++transaction_id_;
    const Clock::time_point answer_by = transmit(tcp_frame(id, slave, encode_request(request)));

    std::size_t skipped = 0;
    while (true) {
        const MbapScan scan = scan_mbap(pending_);
        if (scan.status == MbapScan::Status::bad) {
            // The stream has lost its frame boundaries: start afresh next time.
            // Bytes that are a whole RTU frame are a device of the other protocol.
            const std::optional<Fault> fault =
                is_rtu_frame(pending_) ? faults::answer_is_modbus_rtu() : scan.fault;
            line().shut();
            pending_.clear();
            return Answer{fault, {}, {}};
        }
        if (scan.status == MbapScan::Status::frame) {
            const auto frame_size = static_cast<long>(*scan.size);
            const std::span<const std::uint8_t> frame(pending_.data(), *scan.size);
            if (scan.transaction_id != id) {
                // A late answer to an earlier request: skip it and read on.
                pending_.erase(pending_.begin(), pending_.begin() + frame_size);
                ++skipped;
                continue;
            }
            Answer answer = tcp_decode(request, slave, frame);
            pending_.erase(pending_.begin(), pending_.begin() + frame_size);
            return answer;
        }
        // Frames that keep coming must not hold the request past its deadline.
        if (now() >= answer_by) {
            return no_answer(id, skipped);
        }
        const Bytes chunk = recv(read_chunk, answer_by).bytes;
        if (chunk.empty()) {
            return no_answer(id, skipped);
        }
        pending_.insert(pending_.end(), chunk.begin(), chunk.end());
    }
}

}  // namespace korvane::modbus
