#pragma once
// Modbus RTU framing: slave address, PDU, CRC-16 low byte first.

#include <cstdint>
#include <optional>
#include <span>

#include "modbus/frame_scan.h"
#include "modbus/pdu.h"

namespace korvane::modbus {

// Modbus over Serial Line V1.02, 2.5.1.1: an RTU frame is at most 256 bytes.
inline constexpr std::size_t rtu_max_adu = 256;
inline constexpr std::size_t rtu_exception_adu = 5;

Bytes rtu_frame(std::uint8_t slave, std::span<const std::uint8_t> pdu);

// The length of the answer with values to the request: address, PDU, CRC
// (01/02: 5 + ceil(n/8); 03/04: 5 + 2n; 05/06/10: 8).
std::size_t rtu_answer_size(const Request& request);

// The CRC a whole frame carries in its last two bytes, low byte first, and
// whether it is the frame's own.
std::uint16_t carried_crc(std::span<const std::uint8_t> frame);
bool has_good_crc(std::span<const std::uint8_t> frame);

// The answer at the start of the bytes received so far. Its length comes from
// its own bytes (function code, byte count); it is bad when the second byte is
// no function code of the standard or the length announced is more than an
// RTU frame may hold.
FrameScan rtu_scan(std::span<const std::uint8_t> received);

// Whether the bytes are one whole RTU frame with a good CRC.
bool is_rtu_frame(std::span<const std::uint8_t> bytes);

// CRC first (nothing else in a damaged frame can be trusted), then the slave
// address, then the PDU.
Answer rtu_decode(const Request& request, std::uint8_t slave, std::span<const std::uint8_t> adu);

}  // namespace korvane::modbus
