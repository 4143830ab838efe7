/*
 * Builds serial frames around a PDU and takes received ones apart, keeping no state between calls.
 * rtu_scan() works out a frame's length from its first two or three bytes and leaves the CRC
 * alone, so it can run on a partial frame. is_rtu_frame() adds the exact length and the CRC to
 * that, while rtu_decode() makes its own checks and passes the bare PDU to decode_answer().
 */
#include "modbus/rtu_framing.h"

#include "modbus/crc16.h"
#include "modbus/fault_text.h"

namespace korvane::modbus {
namespace {

constexpr std::size_t address_and_crc = 3;

}  // namespace

Bytes rtu_frame(std::uint8_t slave, std::span<const std::uint8_t> pdu) {
    Bytes adu;
    adu.reserve(pdu.size() + address_and_crc);
    adu.push_back(slave);
    adu.insert(adu.end(), pdu.begin(), pdu.end());
    // The CRC covers the slave address as well as the PDU, so it is taken before its own bytes are
    // appended.
    const std::uint16_t crc = crc16(adu);
    adu.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    adu.push_back(static_cast<std::uint8_t>(crc >> 8));
    return adu;
}

std::size_t rtu_answer_size(const Request& request) {
    constexpr std::size_t address_function_crc = 4;
    if (!is_read(request.function)) {
        return address_function_crc + 4;  // the address, and the value or quantity
    }
    return address_function_crc + 1 + answer_data_bytes(request);  // and the byte count
}

// Needs at least two bytes: the size is unsigned, and the subtraction would wrap on a shorter
// frame.
std::uint16_t carried_crc(std::span<const std::uint8_t> frame) {
    const std::size_t body = frame.size() - 2;
    return static_cast<std::uint16_t>(frame[body] | (frame[body + 1] << 8));
}

bool has_good_crc(std::span<const std::uint8_t> frame) {
    return carried_crc(frame) == crc16(frame.first(frame.size() - 2));
}

FrameScan rtu_scan(std::span<const std::uint8_t> received) {
    if (received.size() < 2) {
        return FrameScan{};
    }
    const std::uint8_t function = received[1];
    std::size_t size = 0;
    // Tested before the switch, because a function code with the flag set matches none of its
    // cases.
    if (function & exception_flag) {
        size = rtu_exception_adu;
    } else {
        switch (function) {
            case 0x01:
            case 0x02:
            case 0x03:
            case 0x04:
                // slave, function, byte count, data, CRC
                if (received.size() < 3) {
                    return FrameScan{};
                }
                // Two registers read with 0x03 announce 4 data bytes: 3 + 4 + 2 = 9.
                size = 3 + std::size_t{received[2]} + 2;
                break;
            case 0x05:
            case 0x06:
            case 0x10:
                size = 8;
                break;
            default:
                return FrameScan::bad(faults::unrecognised_function(function, received[0]));
        }
    }
    // A byte count of 251 just fits (256); 255 would give 260.
    if (size > rtu_max_adu) {
        return FrameScan::bad(faults::frame_longer_than_allowed(size, rtu_max_adu), size);
    }
    // Bytes beyond the frame's end still count as a frame here.
    const auto status =
        received.size() >= size ? FrameScan::Status::frame : FrameScan::Status::need_more;
    return FrameScan{status, size, std::nullopt};
}

bool is_rtu_frame(std::span<const std::uint8_t> bytes) {
    const FrameScan scan = rtu_scan(bytes);
    return scan.status == FrameScan::Status::frame && *scan.size == bytes.size() &&
           has_good_crc(bytes);
}

Answer rtu_decode(const Request& request, std::uint8_t slave, std::span<const std::uint8_t> adu) {
    // Also keeps the subtraction below from wrapping.
    if (adu.size() < 4) {
        return Answer::failed(faults::frame_too_short(adu.size()));
    }
    const std::size_t body = adu.size() - 2;
    const std::uint16_t received_crc = carried_crc(adu);
    const std::uint16_t computed_crc = crc16(adu.first(body));
    if (received_crc != computed_crc) {
        return Answer::failed(faults::crc_mismatch(received_crc, computed_crc));
    }
    if (adu[0] != slave) {
        return Answer::failed(faults::reply_from_slave(adu[0], slave));
    }
    // Drops the address in front and the CRC behind: of 8 bytes, the 5 from index 1 remain.
    return decode_answer(request, adu.subspan(1, body - 1));
}

}  // namespace korvane::modbus
