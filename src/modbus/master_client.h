#pragma once
// The transaction engine shared by the RTU and TCP clients. One transaction:
// check the request, take the link's turn, get the line ready (RTU: silence;
// TCP: stale bytes dropped, a dead connection reopened), build the frame,
// send() it, recv() until the answer is complete or the time-out (counted
// from the send) runs out, validate, and give values or a fault that names
// the cause. The client owns its line and knows it by the Line interface.

#include <atomic>
#include <chrono>

#include "modbus/client.h"
#include "modbus/line.h"
#include "modbus/pdu.h"
#include "modbus/ticket_lock.h"

namespace korvane::modbus {

class MasterClient : public ModbusClient {
public:
    // Opens the line, bounded by the time-out.
    bool connect() override;
    void close() noexcept override;

    ReadResult read_holding_registers(int address, int count, int slave) override;
    ReadResult read_input_registers(int address, int count, int slave) override;
    ReadResult read_coils(int address, int count, int slave) override;
    ReadResult read_discrete_inputs(int address, int count, int slave) override;
    WriteResult write_register(int address, int value, int slave) override;
    WriteResult write_coil(int address, bool value, int slave) override;
    WriteResult write_registers(int address, const std::vector<std::uint16_t>& values,
                                int slave) override;

    // The hooks: send() hands the frame to the line, bounded by the time-out;
    // recv() reads what arrives by the deadline.
    std::size_t send(const Bytes& request,
                     const std::optional<std::string>& addr = std::nullopt) override;
    Arrived recv(std::size_t size, Deadline deadline) override;

    // How long a request waits for its answer, and getting the line ready for
    // it, each; the transport holds it.
    virtual std::chrono::milliseconds timeout() const = 0;

protected:
    explicit MasterClient(LinePtr line);

    // One request and its answer on the line, through send() and recv(),
    // for a request that began at `began`: getting the line ready for it
    // ends one time-out on, unless the transport has cause to wait longer.
    virtual Answer exchange(const Request& request, std::uint8_t slave,
                            Clock::time_point began) = 0;
    // Whether a request to this slave is a broadcast that no slave answers.
    virtual bool is_broadcast(std::uint8_t slave) const = 0;
    // After connect() opened the line: what the transport knew of the old one
    // no longer holds.
    virtual void on_opened() {}

    Line& line() { return *line_; }
    const Line& line() const { return *line_; }
    Clock::time_point now() const { return line_->now(); }
    // Whether close() has ended the link.
    bool closed() const { return closed_; }

    // The frame through send(); the deadline of its answer, one time-out on.
    Clock::time_point transmit(const Bytes& frame);
    // No answer (timeout) or part of one (incomplete) when the time-out ran out.
    Answer timed_out(std::size_t received, std::optional<std::size_t> expected) const;

    // A drop loop's reads: from the line, each as it comes (the silence
    // rules time them), and handed to dropped() in gulps of up to `gulp`
    // bytes, or once the gulp's first byte is gulp_age old.
    class Dropping {
    public:
        Dropping(MasterClient& client, std::size_t gulp) : client_(client), gulp_(gulp) {}
        Arrived read(std::size_t max, Clock::time_point deadline);
        // What is held: before the request goes, and when the drop ends.
        void hand_over();

        static constexpr std::chrono::milliseconds gulp_age{100};

    private:
        MasterClient& client_;
        const std::size_t gulp_;
        Bytes held_;
        Clock::time_point first_at_{};
    };

private:
    Answer transact(const Request& request, int slave);
    ReadResult read(Function function, int address, int count, int slave);
    WriteResult write(Request request, int slave);

    const LinePtr line_;
    TicketLock turn_;
    std::atomic<bool> closed_{false};
};

}  // namespace korvane::modbus
