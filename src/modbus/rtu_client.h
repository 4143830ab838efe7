#pragma once
#include <string>

#include "modbus/master_client.h"
#include "modbus/serial_line.h"

namespace korvane::modbus {

// Modbus RTU on a serial line. RTU frames carry no transaction id and a
// half-duplex bus destroys a request sent into an answer, so the line's
// silence decides when a request may go: 3.5 character times after the last
// byte seen, longer after a failed answer.
class RtuClient : public MasterClient {
public:
    RtuClient(std::string port, int baud, std::chrono::milliseconds timeout);

    // Opens and sets up the port; throws ModbusError with the system's reason.
    bool connect() override;

    // The hooks also keep the time the line last carried a byte.
    std::size_t send(const Bytes& request,
                     const std::optional<PeerAddress>& addr = std::nullopt) override;
    Bytes recv(std::size_t size) override;

    const std::string& port() const { return port_; }
    int baud() const { return baud_; }

protected:
    Answer exchange(const Request& request, std::uint8_t slave) override;
    bool is_broadcast(std::uint8_t slave) const override { return slave == 0; }
    void write_line(std::span<const std::uint8_t> data, Clock::time_point deadline) override;
    std::size_t read_line(std::uint8_t* buffer, std::size_t max,
                          Clock::time_point deadline) override;
    void cancel_line() noexcept override { line_.cancel(); }
    void shut_line() noexcept override { line_.shut(); }

private:
    // Reads and drops what arrives until the line has been silent for `quiet`
    // since its last byte; false when it did not fall silent by the deadline.
    bool await_silence(std::chrono::microseconds quiet, std::size_t& dropped);
    Answer receive_answer(const Request& request, std::uint8_t slave);

    const std::string port_;
    const int baud_;
    const std::chrono::microseconds inter_frame_delay_;
    const std::chrono::microseconds byte_time_;
    SerialLine line_;
    // When the line last fell silent: the end of the last byte sent or seen.
    Clock::time_point quiet_since_{};
    // The last answer failed: the rest of it, or a late one, may still come.
    bool settle_ = false;
};

}  // namespace korvane::modbus
