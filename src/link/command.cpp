/*
 * Turns a function code into the matching call on the client, and explains addresses written in a
 * PLC's numbering. Reads and writes both end in a fallback instead of an error, so the caller must
 * pass a function of the right kind.
 */
#include "link/command.h"

namespace korvane {

ReadResult perform_read(ModbusClient& client, Function function, int address, int count,
                        int slave) {
    switch (function) {
        case Function::read_coils:
            return client.read_coils(address, count, slave);
        case Function::read_discrete_inputs:
            return client.read_discrete_inputs(address, count, slave);
        case Function::read_holding_registers:
            return client.read_holding_registers(address, count, slave);
        default:
            break;
    }
    // Any function not named above is read as input registers.
    return client.read_input_registers(address, count, slave);
}

WriteResult perform_write(ModbusClient& client, const WriteRequest& write, int slave) {
    // An empty list counts as 0, so front() is not called on it: a single register is then written
    // as 0 and a coil as off.
    const int first = write.registers.empty() ? 0 : write.registers.front();
    switch (write.function) {
        case Function::write_single_register:
            return client.write_register(write.address, first, slave);
        case Function::write_multiple_registers:
            return client.write_registers(write.address, write.registers, slave);
        default:
            break;
    }
    return client.write_coil(write.address, first != 0, slave);
}

std::optional<std::string> plc_register_hint(int cmd_idx, int address) {
    // The PLC's numbering: 3xxxx input registers, 4xxxx holding registers,
    // each from 1 (Modbus Application Protocol V1.1b3, 4.4, counts from 0).
    const Command* command = command_at(cmd_idx);
    if (!command) {
        return std::nullopt;
    }
    int first = 0;
    if (command->read == Function::read_input_registers) {
        first = 30001;
    } else if (command->read == Function::read_holding_registers) {
        first = 40001;
    } else {
        return std::nullopt;
    }
    // Each block holds 9999 numbers, so holding registers run from 40001 to 49999. 40011 gives
    // protocol address 10, while 40000 gives no hint.
    if (address < first || address > first + 9998) {
        return std::nullopt;
    }
    return "PLC register " + std::to_string(address) + " is protocol address " +
           std::to_string(address - first);
}

}  // namespace korvane
