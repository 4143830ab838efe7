#pragma once
// The transaction engine shared by the RTU and TCP clients. One transaction:
// check the request, take the link's turn, get the line ready (RTU: silence;
// TCP: stale bytes dropped, a dead connection reopened), build the frame,
// send() it, recv() until the answer is complete or the time-out (counted
// from the send) runs out, validate, and give values or a fault that names
// the cause.

#include <atomic>
#include <chrono>
#include <mutex>

#include "modbus/client.h"
#include "modbus/line.h"
#include "modbus/pdu.h"
#include "modbus/ticket_lock.h"

namespace korvane::modbus {

class MasterClient : public ModbusClient {
public:
    ReadResult read_holding_registers(int address, int count, int slave) override;
    ReadResult read_input_registers(int address, int count, int slave) override;
    ReadResult read_coils(int address, int count, int slave) override;
    ReadResult read_discrete_inputs(int address, int count, int slave) override;
    WriteResult write_register(int address, int value, int slave) override;
    WriteResult write_coil(int address, bool value, int slave) override;

    void close() noexcept override;

    std::size_t send(const Bytes& request,
                     const std::optional<PeerAddress>& addr = std::nullopt) override;
    Bytes recv(std::size_t size) override;

    std::chrono::milliseconds timeout() const { return timeout_; }

protected:
    explicit MasterClient(std::chrono::milliseconds timeout);

    // One request and its answer on the line, through send() and recv().
    virtual Answer exchange(const Request& request, std::uint8_t slave) = 0;
    // Whether a request to this slave is a broadcast that no slave answers.
    virtual bool is_broadcast(std::uint8_t slave) const = 0;

    // The line's operations the engine needs, whatever the transport. A read
    // whose deadline has already passed takes only what is waiting.
    virtual void write_line(std::span<const std::uint8_t> data, Clock::time_point deadline) = 0;
    virtual std::size_t read_line(std::uint8_t* buffer, std::size_t max,
                                  Clock::time_point deadline) = 0;
    virtual void cancel_line() noexcept = 0;
    virtual void shut_line() noexcept = 0;
    // Every wait of the engine is measured on this clock.
    virtual Clock::time_point now() const { return Clock::now(); }

    // Called on a new connect(): the client may be used again.
    void reopen() { closed_ = false; }
    bool closed() const { return closed_; }

    // The deadline of the next recv(): the answer's, once send() has set it.
    Clock::time_point deadline() const { return deadline_; }
    // For reads outside a request's answer, such as dropping stale input.
    void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }
    // No answer (timeout) or part of one (incomplete) when the time-out ran out.
    Answer timed_out(std::size_t received, std::optional<std::size_t> expected) const;

private:
    Answer transact(const Request& request, int slave);
    ReadResult read(Function function, int address, int count, int slave);
    WriteResult write(Function function, int address, std::uint16_t value, int slave);

    const std::chrono::milliseconds timeout_;
    TicketLock turn_;
    std::atomic<bool> closed_{false};
    Clock::time_point deadline_{};
};

}  // namespace korvane::modbus
