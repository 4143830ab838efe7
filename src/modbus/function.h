#pragma once
// The Modbus function codes that Korvane uses (MODBUS Application Protocol
// V1.1b3, 6.1 to 6.6 and 6.12): part of the engine's contract, so that the command
// table above it names the same codes.

#include <cstdint>

namespace korvane::modbus {

enum class Function : std::uint8_t {
    read_coils = 0x01,
    read_discrete_inputs = 0x02,
    read_holding_registers = 0x03,
    read_input_registers = 0x04,
    write_single_coil = 0x05,
    write_single_register = 0x06,
    write_multiple_registers = 0x10,
};

}  // namespace korvane::modbus
