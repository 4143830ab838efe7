#include "modbus/tcp_framing.h"

#include <algorithm>

#include "modbus/fault_text.h"

namespace korvane::modbus {

Bytes tcp_frame(std::uint16_t transaction_id, std::uint8_t unit,
                std::span<const std::uint8_t> pdu) {
    const auto length = static_cast<std::uint16_t>(pdu.size() + 1);
    Bytes adu(mbap_header_size + pdu.size());
    adu[0] = static_cast<std::uint8_t>(transaction_id >> 8);
    adu[1] = static_cast<std::uint8_t>(transaction_id & 0xFF);
    adu[2] = 0;  // protocol id: Modbus
    adu[3] = 0;
    adu[4] = static_cast<std::uint8_t>(length >> 8);
    adu[5] = static_cast<std::uint8_t>(length & 0xFF);
    adu[6] = unit;
    std::copy(pdu.begin(), pdu.end(), adu.begin() + mbap_header_size);
    return adu;
}

MbapScan scan_mbap(std::span<const std::uint8_t> buffer) {
    MbapScan scan;
    if (buffer.size() < 4) {
        return scan;
    }
    const std::uint16_t protocol = static_cast<std::uint16_t>((buffer[2] << 8) | buffer[3]);
    if (buffer.size() < 6) {
        return scan;
    }
    const std::uint16_t length = static_cast<std::uint16_t>((buffer[4] << 8) | buffer[5]);
    if (length < mbap_min_length || length > mbap_max_length) {
        // The length cannot delimit a frame: the stream has lost its boundaries.
        // A protocol id that is not Modbus's says the most of such bytes.
        return MbapScan{FrameScan::bad(protocol != 0 ? faults::bad_mbap_protocol_id(protocol)
                                                     : faults::bad_mbap_length(length))};
    }
    scan.size = 6u + length;
    if (buffer.size() < *scan.size) {
        return scan;
    }
    scan.status = MbapScan::Status::frame;
    scan.transaction_id = static_cast<std::uint16_t>((buffer[0] << 8) | buffer[1]);
    return scan;
}

bool is_mbap_frame(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < mbap_header_size + 1 || bytes[2] != 0 || bytes[3] != 0) {
        return false;
    }
    const std::size_t length = static_cast<std::size_t>((bytes[4] << 8) | bytes[5]);
    return length >= mbap_min_length && length <= mbap_max_length && 6 + length == bytes.size();
}

Answer tcp_decode(const Request& request, std::uint8_t unit, std::span<const std::uint8_t> frame) {
    const std::uint16_t protocol = static_cast<std::uint16_t>((frame[2] << 8) | frame[3]);
    if (protocol != 0) {
        return Answer::failed(faults::bad_mbap_protocol_id(protocol));
    }
    // A server addressed by its IP treats the unit id as unused and may answer
    // with 0 or 0xFF whatever was asked (Modbus Messaging on TCP/IP
    // Implementation Guide V1.0b, 4.4.2); any other unit is another device.
    const bool unit_unused = frame[6] == 0x00 || frame[6] == 0xFF;
    if (frame[6] != unit && !unit_unused) {
        return Answer::failed(faults::reply_from_unit(frame[6], unit));
    }
    return decode_answer(request, frame.subspan(mbap_header_size));
}

}  // namespace korvane::modbus
