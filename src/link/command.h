#pragma once
// The commands of the window's selector, by the index the workers are given:
// what a poll reads, whether its values are bits, what a write sends. Plain
// C++, so the Qt-free link library holds it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/client.h"
#include "modbus/function.h"

namespace korvane {

using modbus::Function;

struct Command {
    std::string_view selector_text;
    Function read;
    bool is_bits;
    Function write;
};

// In the selector's order: cmd_idx is the position in this table.
inline constexpr std::array<Command, 4> commands{{
    {"Holding Registers (0x03)", Function::read_holding_registers, false,
     Function::write_single_register},
    {"Input Registers (0x04)", Function::read_input_registers, false,
     Function::write_single_register},
    {"Coils (0x01)", Function::read_coils, true, Function::write_single_coil},
    {"Discrete Inputs (0x02)", Function::read_discrete_inputs, true, Function::write_single_coil},
}};

// The command at cmd_idx, or none outside the table: a poll then reads nothing.
constexpr const Command* command_at(int cmd_idx) {
    if (cmd_idx < 0 || cmd_idx >= static_cast<int>(commands.size())) {
        return nullptr;
    }
    return &commands[static_cast<std::size_t>(cmd_idx)];
}

// What a write at cmd_idx sends; outside the table, Write Single Coil. A
// value of several registers goes in one Write Multiple Registers.
constexpr Function write_function_at(int cmd_idx, bool several_registers = false) {
    const Command* command = command_at(cmd_idx);
    const Function single = command ? command->write : Function::write_single_coil;
    if (single == Function::write_single_register && several_registers) {
        return Function::write_multiple_registers;
    }
    return single;
}

// One write: a coil (on for any value but 0), one register, or the registers
// from the address on.
struct WriteRequest {
    Function function;
    int address;
    std::vector<std::uint16_t> registers;
};

// The request on the client; throws what the client throws. A read of
// another function reads input registers, a write of another function writes
// a coil.
ReadResult perform_read(ModbusClient& client, Function function, int address, int count, int slave);
WriteResult perform_write(ModbusClient& client, const WriteRequest& write, int slave);

// Exception 2 to a read at a PLC register number typed for the protocol
// address (30001 to 39999 for input registers, 40001 to 49999 for holding
// registers): "PLC register 40001 is protocol address 0"; none otherwise.
std::optional<std::string> plc_register_hint(int cmd_idx, int address);

}  // namespace korvane
