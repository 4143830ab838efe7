#include "modbus/master_client.h"

namespace korvane::modbus {
namespace {

bool fits_u16(int value) {
    return value >= 0 && value <= 0xFFFF;
}

}  // namespace

MasterClient::MasterClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

ReadResult MasterClient::read_holding_registers(int address, int count, int slave) {
    return read(Function::read_holding_registers, address, count, slave);
}

ReadResult MasterClient::read_input_registers(int address, int count, int slave) {
    return read(Function::read_input_registers, address, count, slave);
}

ReadResult MasterClient::read_coils(int address, int count, int slave) {
    return read(Function::read_coils, address, count, slave);
}

ReadResult MasterClient::read_discrete_inputs(int address, int count, int slave) {
    return read(Function::read_discrete_inputs, address, count, slave);
}

WriteResult MasterClient::write_register(int address, int value, int slave) {
    if (!fits_u16(value)) {
        return WriteResult::failed(
            Fault{FaultKind::invalid_request,
                  "register value " + std::to_string(value) + " outside 0 to 65535"});
    }
    return write(Function::write_single_register, address, static_cast<std::uint16_t>(value),
                 slave);
}

WriteResult MasterClient::write_coil(int address, bool value, int slave) {
    return write(Function::write_single_coil, address, value ? 0xFF00 : 0x0000, slave);
}

ReadResult MasterClient::read(Function function, int address, int count, int slave) {
    if (!fits_u16(count)) {
        return ReadResult::failed(Fault{FaultKind::invalid_request,
                                        "quantity " + std::to_string(count) + " out of range"});
    }
    const Answer answer = transact(
        Request{function, static_cast<std::uint16_t>(address), static_cast<std::uint16_t>(count)},
        slave);
    if (answer.fault) {
        return ReadResult::failed(*answer.fault);
    }
    return reads_bits(function) ? ReadResult::of_bits(answer.bits)
                                : ReadResult::of_registers(answer.registers);
}

WriteResult MasterClient::write(Function function, int address, std::uint16_t value, int slave) {
    const Answer answer =
        transact(Request{function, static_cast<std::uint16_t>(address), value}, slave);
    return answer.fault ? WriteResult::failed(*answer.fault) : WriteResult::ok();
}

Answer MasterClient::transact(const Request& request, int slave) {
    if (!fits_u16(request.address)) {
        return Answer::failed(FaultKind::invalid_request,
                              "address " + std::to_string(request.address) + " out of range");
    }
    if (slave < 0 || slave > 255) {
        return Answer::failed(FaultKind::invalid_request,
                              "slave address " + std::to_string(slave) + " out of range");
    }
    if (auto fault = check_request(request)) {
        return Answer{*fault, {}, {}};
    }
    std::lock_guard turn(turn_);
    if (closed_) {
        throw ModbusError(closed_link_text);
    }
    deadline_ = Clock::now() + timeout_;
    return exchange(request, static_cast<std::uint8_t>(slave));
}

void MasterClient::close() noexcept {
    closed_ = true;
    // Cut a wait on a silent slave short, then close once the request has let go.
    cancel_line();
    std::lock_guard turn(turn_);
    shut_line();
}

std::size_t MasterClient::send(const Bytes& request, const std::optional<PeerAddress>&) {
    // The time-out of the answer counts from the send.
    deadline_ = Clock::now() + timeout_;
    write_line(request, deadline_);
    return request.size();
}

Bytes MasterClient::recv(std::size_t size) {
    Bytes chunk(size);
    chunk.resize(read_line(chunk.data(), size, deadline_));
    return chunk;
}

Answer MasterClient::timed_out(std::size_t received, std::optional<std::size_t> expected) const {
    const std::string window = std::to_string(timeout_.count()) + " ms";
    if (received == 0) {
        return Answer::failed(FaultKind::timeout, "no response within " + window);
    }
    std::string text = "incomplete response within " + window + ": " + std::to_string(received);
    if (expected) {
        text += " of " + std::to_string(*expected);
    }
    return Answer::failed(FaultKind::incomplete, text + " bytes");
}

}  // namespace korvane::modbus
