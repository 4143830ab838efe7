#pragma once
#include <string>

#include "modbus/master_client.h"

namespace korvane::modbus {

// Modbus TCP. Answers are matched to requests by transaction id; before each
// request, bytes left over are dropped and a connection the slave has closed
// is opened again, so the request goes out on a live connection.
class TcpClient : public MasterClient {
public:
    // To host:port; connect() gives false when the slave could not be reached
    // in time, and throws ModbusError when the host name does not resolve.
    TcpClient(std::string host, int port, std::chrono::milliseconds timeout);
    // On a line of the caller's; `peer` names it in the texts ("host:port").
    TcpClient(LinePtr line, std::string peer, int port, std::chrono::milliseconds timeout);

    bool connect() override;
    std::chrono::milliseconds timeout() const override { return timeout_; }

protected:
    Answer exchange(const Request& request, std::uint8_t slave, Clock::time_point began) override;
    // A unit id of 0 is an ordinary address on TCP (Modbus Messaging on TCP/IP
    // Implementation Guide V1.0b, 4.4.2): it is answered.
    bool is_broadcast(std::uint8_t) const override { return false; }
    void on_opened() override { pending_.clear(); }

private:
    // Drops what is waiting and reopens a connection the slave has ended.
    void make_ready(Clock::time_point ready_by);
    Answer no_answer(std::uint16_t id, std::size_t skipped);

    const std::chrono::milliseconds timeout_;
    const std::string peer_;
    const int port_;
    std::uint16_t transaction_id_ = 0;
    // Bytes read past the last frame.
    Bytes pending_;
};

}  // namespace korvane::modbus
