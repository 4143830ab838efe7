#pragma once
#include <string>

#include "modbus/master_client.h"
#include "modbus/rtu_discipline.h"

namespace korvane::modbus {

// Modbus RTU on a serial line, driven by its line discipline (when a request
// may go, what the bytes around it are, at which framing). Field hardware is
// handled too: an adapter that hands each request back (local echo), a port
// whose device went away, opened again by the next request, and a device at
// a framing other than 8N1, found while it is polled.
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
    // One chunk through recv_until(), with what the port said of it.
    struct Chunk {
        Bytes bytes;
        LineErrors errors;
    };
    Chunk take(std::size_t size, Clock::time_point deadline);
    // Reads and drops what arrives until the discipline finds the line ready;
    // false when it did not fall silent by `give_up`.
    bool await_silence(Clock::time_point give_up, std::size_t& dropped);
    // What came for the frame sent, by the deadline, with its line errors.
    Received receive_answer(const Request& request, const Bytes& sent, std::uint8_t slave,
                            Clock::time_point deadline);

    RtuDiscipline discipline_;
    // connect() opened the line once: a line lost since is opened again.
    bool opened_ = false;
};

}  // namespace korvane::modbus
