#pragma once
#include <string>

#include "modbus/master_client.h"
#include "modbus/tcp_line.h"

namespace korvane::modbus {

// Modbus TCP. Answers are matched to requests by transaction id; before each
// request, bytes left over are dropped and a connection the slave has closed
// is opened again, so the request goes out on a live connection.
class TcpClient : public MasterClient {
public:
    TcpClient(std::string host, int port, std::chrono::milliseconds timeout);

    // False when the slave could not be reached in time; throws ModbusError
    // when the host name does not resolve.
    bool connect() override;

    const std::string& host() const { return host_; }
    int port() const { return port_; }

protected:
    Answer exchange(const Request& request, std::uint8_t slave) override;
    // A unit id of 0 is an ordinary address on TCP (Modbus Messaging on TCP/IP
    // Implementation Guide V1.0b, 4.4.2): it is answered.
    bool is_broadcast(std::uint8_t) const override { return false; }
    void write_line(std::span<const std::uint8_t> data, Clock::time_point deadline) override;
    std::size_t read_line(std::uint8_t* buffer, std::size_t max,
                          Clock::time_point deadline) override;
    void cancel_line() noexcept override { line_.cancel(); }
    void shut_line() noexcept override { line_.shut(); }
    // Resolves the host and connects by the deadline.
    virtual bool open_line(Clock::time_point deadline);
    virtual bool line_is_open() const { return line_.is_open(); }

private:
    // Drops what is waiting and reopens a connection the slave has ended.
    void make_ready();
    Answer no_answer(std::uint16_t id, std::size_t skipped);

    const std::string host_;
    const int port_;
    TcpLine line_;
    std::uint16_t transaction_id_ = 0;
    // Bytes read past the last frame.
    Bytes pending_;
};

}  // namespace korvane::modbus
