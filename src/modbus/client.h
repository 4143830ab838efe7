#pragma once
// The contract of the Modbus master: what every client offers, whatever the
// transport. RtuClient and TcpClient implement it; src/link derives the
// tapping clients from them, and the window holds one as a ClientPtr.
//
//   window (GUI thread) --connect/close--> client <--reads/writes-- workers
//                                            |
//                                  the hooks: send(), recv(), dropped(),
//                                  request_failed() --> log_cb --> traffic log

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "modbus/fault.h"
#include "modbus/line_framing.h"

namespace korvane {

// Until when a read may wait for the first byte; every wait of the engine is
// measured on this clock.
using Deadline = std::chrono::steady_clock::time_point;
using modbus::Arrived;

// What became of the link when a request could not be made.
enum class LinkFault {
    failed,       // the system's reason: it could not be opened, written or read
    cancelled,    // close() came while the request was under way
    closed,       // a request after close(): the link is closed
    hung_up,      // the slave ended the TCP connection
    unreachable,  // the slave did not take a new connection
    gone,         // the serial port's device went away (a USB adapter pulled out)
    busy,         // another program holds the serial port
};

const char* to_string(LinkFault fault);

// A request could not be made at all: broken link, closed client, failed
// open. Its kind is FaultKind::link, or invalid_request for a link that
// cannot be made as asked; what became of the link is its LinkFault.
class ModbusError : public std::runtime_error {
public:
    ModbusError(LinkFault link, std::string text, FaultKind kind = FaultKind::link)
        : std::runtime_error(std::move(text)), kind_(kind), link_(link) {}
    FaultKind kind() const { return kind_; }
    LinkFault link_fault() const { return link_; }

private:
    FaultKind kind_;
    LinkFault link_;
};

// The outcome of a read: values, or a fault that says what went wrong.
class ReadResult {
public:
    static ReadResult failed(Fault fault);
    // The answer as the engine decoded it; registers or bits as `bits` says.
    static ReadResult of_answer(Answer answer, bool bits);

    bool is_error() const { return answer_.fault.has_value(); }
    const std::optional<Fault>& fault() const { return answer_.fault; }
    const std::vector<std::uint16_t>& registers() const { return answer_.registers; }
    const std::vector<bool>& bits() const { return answer_.bits; }
    // The fault's description, or a short summary of the values.
    std::string text() const;

private:
    Answer answer_;
};

// The outcome of a single write: the slave's confirmation or a fault.
class WriteResult {
public:
    static WriteResult ok() { return WriteResult{}; }
    static WriteResult failed(Fault fault);

    bool is_error() const { return fault_.has_value(); }
    const std::optional<Fault>& fault() const { return fault_; }
    std::string text() const { return fault_ ? fault_->text : "OK"; }

private:
    std::optional<Fault> fault_;
};

class ModbusClient {
public:
    virtual ~ModbusClient() = default;
    ModbusClient(const ModbusClient&) = delete;
    ModbusClient& operator=(const ModbusClient&) = delete;

    // Opens the link: true when it is up, false when the slave could not be
    // reached. May throw ModbusError with a description. A closed client may
    // be connected again.
    virtual bool connect() = 0;
    // Ends the link; a request waiting on the line ends at once with a failure.
    // Never throws.
    virtual void close() noexcept = 0;

    virtual ReadResult read_holding_registers(int address, int count, int slave) = 0;
    virtual ReadResult read_input_registers(int address, int count, int slave) = 0;
    virtual ReadResult read_coils(int address, int count, int slave) = 0;
    virtual ReadResult read_discrete_inputs(int address, int count, int slave) = 0;
    virtual WriteResult write_register(int address, int value, int slave) = 0;
    virtual WriteResult write_coil(int address, bool value, int slave) = 0;
    // Write Multiple Registers (0x10): the registers from the address on, 1 to 123.
    virtual WriteResult write_registers(int address, const std::vector<std::uint16_t>& values,
                                        int slave) = 0;

    // Transport hooks: every outgoing frame passes through send() in one call,
    // every chunk read for an answer through recv(): what arrived by the
    // deadline, up to size bytes, with what the port said of them. Modbus
    // over a point-to-point link needs no address; send() carries one
    // through when a caller supplies it.
    virtual std::size_t send(const Bytes& request,
                             const std::optional<std::string>& addr = std::nullopt) = 0;
    virtual Arrived recv(std::size_t size, Deadline deadline) = 0;
    // Bytes read only to be dropped (left waiting before a request, or from a
    // line that did not fall silent), in gulps: a line that trickles a byte at
    // a time would otherwise make a call a byte. Before the request's send().
    virtual void dropped(const Bytes& /*bytes*/) {}
    // The request failed with this fault (not the link: that throws), after
    // its last send(), recv() or dropped() and before another request's.
    virtual void request_failed(const Fault& /*fault*/) {}

protected:
    ModbusClient() = default;
};

using ClientPtr = std::shared_ptr<ModbusClient>;

}  // namespace korvane
