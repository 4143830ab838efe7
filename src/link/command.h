#pragma once
// The commands of the window's selector, by the index the workers are given:
// what a poll reads, whether its values are bits, what a write sends. Plain
// C++, so the Qt-free link library holds it.

#include <array>
#include <cstdint>
#include <string_view>

#include "modbus/client.h"

namespace korvane {

// The Modbus function codes the commands use.
enum class ReadFunction : std::uint8_t {
    coils = 0x01,
    discrete_inputs = 0x02,
    holding_registers = 0x03,
    input_registers = 0x04,
};
enum class WriteFunction : std::uint8_t {
    single_coil = 0x05,
    single_register = 0x06,
};

struct Command {
    std::string_view selector_text;
    ReadFunction read;
    bool is_bits;
    WriteFunction write;
};

// In the selector's order: cmd_idx is the position in this table.
inline constexpr std::array<Command, 4> commands{{
    {"Holding Registers (0x03)", ReadFunction::holding_registers, false,
     WriteFunction::single_register},
    {"Input Registers (0x04)", ReadFunction::input_registers, false,
     WriteFunction::single_register},
    {"Coils (0x01)", ReadFunction::coils, true, WriteFunction::single_coil},
    {"Discrete Inputs (0x02)", ReadFunction::discrete_inputs, true, WriteFunction::single_coil},
}};

// The command at cmd_idx, or none outside the table: a poll then reads nothing.
constexpr const Command* command_at(int cmd_idx) {
    if (cmd_idx < 0 || cmd_idx >= static_cast<int>(commands.size())) {
        return nullptr;
    }
    return &commands[static_cast<std::size_t>(cmd_idx)];
}

// What a write at cmd_idx sends; outside the table, Write Single Coil.
constexpr WriteFunction write_function_at(int cmd_idx) {
    const Command* command = command_at(cmd_idx);
    return command ? command->write : WriteFunction::single_coil;
}

// The request on the client; throws what the client throws.
ReadResult perform_read(ModbusClient& client, ReadFunction function, int address, int count,
                        int slave);
// A coil is set by any value but 0.
WriteResult perform_write(ModbusClient& client, WriteFunction function, int address, int value,
                          int slave);

}  // namespace korvane
