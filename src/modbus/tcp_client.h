#pragma once
#include <string>

#include "modbus/master_client.h"
#include "modbus/tcp_line.h"

namespace korvane::modbus {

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
    void write_line(std::span<const std::uint8_t> data, Clock::time_point deadline) override;
    std::size_t read_line(std::uint8_t* buffer, std::size_t max,
                          Clock::time_point deadline) override;
    void cancel_line() noexcept override { line_.cancel(); }
    void shut_line() noexcept override;

private:
    bool open_line(Clock::time_point deadline);

    const std::string host_;
    const int port_;
    TcpLine line_;
    std::uint16_t transaction_id_ = 0;
    // Bytes read past the last frame; a late answer may start here.
    Bytes pending_;
};

}  // namespace korvane::modbus
