#pragma once
// What the window and its workers need of a Modbus master. The RTU and TCP
// clients in src/modbus implement it; the tapping clients derive from those.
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

namespace korvane {

using Bytes = std::vector<std::uint8_t>;

// A request could not be made at all: broken link, closed client, failed open.
class ModbusError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The outcome of a read: values, or an error that says what went wrong.
class ReadResult {
public:
    static ReadResult of_registers(std::vector<std::uint16_t> values);
    static ReadResult of_bits(std::vector<bool> values);
    static ReadResult failed(std::string text);

    bool is_error() const { return error_.has_value(); }
    const std::vector<std::uint16_t>& registers() const { return registers_; }
    const std::vector<bool>& bits() const { return bits_; }
    // The error's description, or a short summary of the values.
    std::string text() const;

private:
    std::optional<std::string> error_;
    std::vector<std::uint16_t> registers_;
    std::vector<bool> bits_;
};

// The outcome of a single write: the slave's confirmation or an error.
class WriteResult {
public:
    static WriteResult ok() { return WriteResult{}; }
    static WriteResult failed(std::string text);

    bool is_error() const { return error_.has_value(); }
    std::string text() const { return error_.value_or("OK"); }

private:
    std::optional<std::string> error_;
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
    // reached. May throw ModbusError with a description.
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
