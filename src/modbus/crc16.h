#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane::modbus {

// CRC-16/MODBUS: polynomial 0xA001 (reflected 0x8005), initial value 0xFFFF.
// It travels low byte first.
std::uint16_t crc16(std::span<const std::uint8_t> data);

}  // namespace korvane::modbus
