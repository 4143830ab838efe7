#pragma once
#include <optional>
#include <string>

#include "modbus/master_client.h"
#include "modbus/rtu_discipline.h"

namespace korvane::modbus {

// Modbus RTU on a serial line, driven by its line discipline (when a request
// may go, at which framing, and what the bytes around it are). Field hardware
// is handled too: an adapter that hands each request back (local echo), a
// port whose device went away, opened again by the next request, and a
// device at a framing other than 8N1, found while it is polled.
class RtuClient : public MasterClient {
public:
    // On the serial port; connect() opens it and throws ModbusError with the
    // system's reason when it cannot.
    RtuClient(std::string port, int baud, std::chrono::milliseconds timeout);
    // On a serial line of the caller's; the baud rate times its silences.
    RtuClient(LinePtr line, int baud, std::chrono::milliseconds timeout);

    std::chrono::milliseconds timeout() const override { return discipline_.timeout(); }
    // Where the line discipline stands (the tests ask).
    const RtuDiscipline& discipline() const { return discipline_; }

protected:
    // On a socket to `peer` ("host:port"): RTU frames over TCP, with no
    // character times and no framings, opened again when the slave hung up.
    RtuClient(LinePtr line, std::optional<int> baud, std::chrono::milliseconds timeout,
              std::string peer);

    Answer exchange(const Request& request, std::uint8_t slave, Clock::time_point began) override;
    bool is_broadcast(std::uint8_t slave) const override { return slave == 0; }
    void on_opened() override;

private:
    // Reads and drops what arrives until the discipline finds the line ready
    // for a request that began at `began`; the fault when it did not fall
    // silent in time.
    std::optional<Fault> get_line_ready(Clock::time_point began, RtuDiscipline::Next& next);
    // Opens a line that was lost (a port that went away, a connection the
    // slave ended) again, once; throws while it is not back.
    void reopen(Clock::time_point deadline);
    // What came for the frame sent, by its answer's deadline.
    Received receive_answer(const Request& request, const Bytes& sent, std::uint8_t slave);
    // A broadcast: the slaves' turnaround delay, with whatever talks meanwhile.
    void await_turnaround();

    RtuDiscipline discipline_;
    // connect() opened the line once: a line lost since is opened again.
    bool opened_ = false;
    // Over a socket: whom it reaches, for the texts.
    const std::string peer_;
};

// Modbus RTU over TCP ("transparent" serial-to-Ethernet gateways): RTU
// frames with their CRC over a TCP connection to host:port.
class RtuOverTcpClient : public RtuClient {
public:
    RtuOverTcpClient(std::string host, int port, std::chrono::milliseconds timeout);
    // On a line of the caller's; `peer` names it in the texts ("host:port").
    RtuOverTcpClient(LinePtr line, std::string peer, int port, std::chrono::milliseconds timeout);

    bool connect() override;

private:
    const int port_;
};

}  // namespace korvane::modbus
