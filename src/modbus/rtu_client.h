#pragma once
#include <string>

#include "modbus/master_client.h"
#include "modbus/serial_line.h"

namespace korvane::modbus {

class RtuClient : public MasterClient {
public:
    RtuClient(std::string port, int baud, std::chrono::milliseconds timeout);

    // Opens and sets up the port; throws ModbusError with the system's reason.
    bool connect() override;

    const std::string& port() const { return port_; }
    int baud() const { return baud_; }

protected:
    Answer exchange(const Request& request, std::uint8_t slave) override;
    void write_line(std::span<const std::uint8_t> data, Clock::time_point deadline) override;
    std::size_t read_line(std::uint8_t* buffer, std::size_t max,
                          Clock::time_point deadline) override;
    void cancel_line() noexcept override { line_.cancel(); }
    void shut_line() noexcept override { line_.shut(); }

private:
    void drop_stale_input();

    const std::string port_;
    const int baud_;
    const std::chrono::microseconds inter_frame_delay_;
    const std::chrono::microseconds byte_time_;
    SerialLine line_;
    // When the line last fell silent: the end of the last byte sent or seen.
    Clock::time_point quiet_since_{};
    // The last request timed out: its answer may still be on its way.
    bool answer_outstanding_ = false;
};

}  // namespace korvane::modbus
