#pragma once
// Modbus TCP framing: the 7-byte MBAP header in front of the PDU.

#include <cstdint>
#include <span>
#include <string>

#include "modbus/frame_scan.h"
#include "modbus/pdu.h"

namespace korvane::modbus {

// Modbus Messaging on TCP/IP V1.0b, 3.1.3: an ADU is at most 260 bytes,
// so the length field (unit id and PDU) is 2 to 254.
inline constexpr std::size_t mbap_header_size = 7;
inline constexpr std::size_t tcp_max_adu = 260;
inline constexpr std::uint16_t mbap_min_length = 2;
inline constexpr std::uint16_t mbap_max_length = tcp_max_adu - 6;

Bytes tcp_frame(std::uint16_t transaction_id, std::uint8_t unit, std::span<const std::uint8_t> pdu);

// A frame's size counts header and PDU; the MBAP length field tells it.
struct MbapScan : FrameScan {
    std::uint16_t transaction_id = 0;  // for frame
};

// Looks at the frame at the start of the buffer. It is bad when the length
// field cannot delimit a frame: then the stream has lost its frame boundaries.
// A frame with another protocol id keeps them: the MBAP length delimits it.
MbapScan scan_mbap(std::span<const std::uint8_t> buffer);

// Whether the bytes are one whole Modbus TCP frame: protocol id 0 and a
// length that fits them exactly (what a device that speaks the other
// protocol sends back).
bool is_mbap_frame(std::span<const std::uint8_t> bytes);

// Checks the protocol id, the unit id (0 and 0xFF stand for any) and the PDU
// of a complete frame.
Answer tcp_decode(const Request& request, std::uint8_t unit, std::span<const std::uint8_t> frame);

}  // namespace korvane::modbus
