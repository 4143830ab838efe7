#pragma once
#include <string>

#include "modbus/master_client.h"

namespace korvane::modbus {

// Modbus RTU on a serial line. RTU frames carry no transaction id and a
// half-duplex bus destroys a request sent into an answer, so the line's
// silence decides when a request may go: 3.5 character times after the last
// byte seen, longer after a failed answer.
class RtuClient : public MasterClient {
public:
    // On the serial port; connect() opens it and throws ModbusError with the
    // system's reason when it cannot.
    RtuClient(std::string port, int baud, std::chrono::milliseconds timeout);
    // On a line of the caller's; the baud rate times the line's silence.
    RtuClient(LinePtr line, int baud, std::chrono::milliseconds timeout);

protected:
    Answer exchange(const Request& request, std::uint8_t slave,
                    Clock::time_point ready_by) override;
    bool is_broadcast(std::uint8_t slave) const override { return slave == 0; }
    void on_opened() override;

private:
    // The frame through send(); the deadline of its answer.
    Clock::time_point transmit_frame(const Bytes& frame);
    // One chunk through recv_until(), keeping the time the line last carried a byte.
    Bytes take(std::size_t size, Clock::time_point deadline);
    // Reads and drops what arrives until the line has been silent for `quiet`
    // since its last byte; false when it did not fall silent by `give_up`.
    bool await_silence(std::chrono::microseconds quiet, Clock::time_point give_up,
                       std::size_t& dropped);
    // The answer by the deadline; stray_after when bytes came after its frame.
    Answer receive_answer(const Request& request, std::uint8_t slave, Clock::time_point deadline,
                          bool& stray_after);

    const int baud_;
    const std::chrono::microseconds inter_frame_delay_;
    const std::chrono::microseconds byte_time_;
    // When the line last fell silent: the end of the last byte sent or seen.
    Clock::time_point quiet_since_{};
    // The last answer failed: the rest of it, or a late one, may still come.
    bool settle_ = false;
};

}  // namespace korvane::modbus
