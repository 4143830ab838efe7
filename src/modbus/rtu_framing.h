#pragma once
// Modbus RTU framing: slave address, PDU, CRC-16 low byte first.

#include <cstdint>
#include <optional>
#include <span>

#include "modbus/pdu.h"

namespace korvane::modbus {

// Modbus over Serial Line V1.02, 2.5.1.1: an RTU frame is at most 256 bytes.
inline constexpr std::size_t rtu_max_adu = 256;
inline constexpr std::size_t rtu_exception_adu = 5;

Bytes rtu_frame(std::uint8_t slave, std::span<const std::uint8_t> pdu);

// Length of the whole answer as far as the bytes received so far tell;
// empty while too few bytes are in to know, 0 when the second byte is no
// function code of the standard, so the answer cannot be framed at all.
std::optional<std::size_t> rtu_answer_length(std::span<const std::uint8_t> received);

// CRC first (nothing else in a damaged frame can be trusted), then the slave
// address, then the PDU.
Answer rtu_decode(const Request& request, std::uint8_t slave, std::span<const std::uint8_t> adu);

}  // namespace korvane::modbus
