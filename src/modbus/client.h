#pragma once
// The contract of the Modbus master: what every client offers, whatever the
// transport. RtuClient and TcpClient implement it; src/link derives the
// tapping clients from them, and the window holds one as a ClientPtr.
//
//   window (GUI thread) --connect/close--> client <--reads/writes-- workers
//                                            |
//                                  send()/recv() hooks --> log_cb --> traffic log

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "modbus/fault.h"

namespace korvane {

// A request could not be made at all: broken link, closed client, failed open.
// Its kind is always FaultKind::link.
class ModbusError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    FaultKind kind() const { return FaultKind::link; }
};

// The outcome of a read: values, or a fault that says what went wrong.
class ReadResult {
public:
    static ReadResult of_registers(std::vector<std::uint16_t> values);
    static ReadResult of_bits(std::vector<bool> values);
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

// An address handed to send(); Modbus over a point-to-point link never needs one,
// but the hook carries it through when a caller supplies it.
struct PeerAddress {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const PeerAddress&) const = default;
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

    // Transport hooks: every outgoing frame passes through send() in one call,
    // every chunk read from the link through recv().
    virtual std::size_t send(const Bytes& request,
                             const std::optional<PeerAddress>& addr = std::nullopt) = 0;
    virtual Bytes recv(std::size_t size) = 0;

protected:
    ModbusClient() = default;
};

using ClientPtr = std::shared_ptr<ModbusClient>;

}  // namespace korvane
