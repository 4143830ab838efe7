/*
 * Computes the Modbus CRC a byte at a time from a table of 256 entries worked out at compile time.
 */
#include "modbus/crc16.h"

#include <array>

namespace korvane::modbus {
namespace {

constexpr std::array<std::uint16_t, 256> make_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            // Eight of these steps turn i = 1 into 0xC0C1.
            crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u)
                             : static_cast<std::uint16_t>(crc >> 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr auto table = make_table();

}  // namespace

std::uint16_t crc16(std::span<const std::uint8_t> data) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t byte : data) {
        // For a first byte 0x01 the index is (0xFFFF ^ 0x01) & 0xFF = 0xFE.
        crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ byte) & 0xFFu]);
    }
    return crc;
}

}  // namespace korvane::modbus
