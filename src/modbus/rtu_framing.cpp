#include "modbus/rtu_framing.h"

#include "modbus/crc16.h"

namespace korvane::modbus {
namespace {

constexpr std::size_t address_and_crc = 3;

}  // namespace

Bytes rtu_frame(std::uint8_t slave, std::span<const std::uint8_t> pdu) {
    Bytes adu;
    adu.reserve(pdu.size() + address_and_crc);
    adu.push_back(slave);
    adu.insert(adu.end(), pdu.begin(), pdu.end());
    const std::uint16_t crc = crc16(adu);
    adu.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    adu.push_back(static_cast<std::uint8_t>(crc >> 8));
    return adu;
}

std::size_t rtu_answer_size(const Request& request) {
    constexpr std::size_t address_function_crc = 4;
    if (!is_read(request.function)) {
        return address_function_crc + 4;  // the write's address and value again
    }
    const std::size_t data =
        reads_bits(request.function) ? (request.value + 7u) / 8u : 2u * request.value;
    return address_function_crc + 1 + data;  // and the byte count
}

FrameScan rtu_scan(std::span<const std::uint8_t> received) {
    if (received.size() < 2) {
        return FrameScan{};
    }
    const std::uint8_t function = received[1];
    std::size_t size = 0;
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
                size = 3 + std::size_t{received[2]} + 2;
                break;
            case 0x05:
            case 0x06:
                size = 8;
                break;
            default:
                return FrameScan::bad("unrecognised answer: function code " + hex_byte(function) +
                                      " from slave " + std::to_string(received[0]));
        }
    }
    if (size > rtu_max_adu) {
        return FrameScan::bad("frame longer than allowed: " + std::to_string(size) +
                                  " bytes announced, at most " + std::to_string(rtu_max_adu),
                              size);
    }
    const auto status =
        received.size() >= size ? FrameScan::Status::frame : FrameScan::Status::need_more;
    return FrameScan{status, size, std::nullopt};
}

Answer rtu_decode(const Request& request, std::uint8_t slave, std::span<const std::uint8_t> adu) {
    if (adu.size() < 4) {
        return Answer::failed(FaultKind::bad_length,
                              "frame of " + std::to_string(adu.size()) + " bytes is too short");
    }
    const std::size_t body = adu.size() - 2;
    const std::uint16_t received_crc = static_cast<std::uint16_t>(adu[body] | (adu[body + 1] << 8));
    const std::uint16_t computed_crc = crc16(adu.first(body));
    if (received_crc != computed_crc) {
        return Answer::failed(FaultKind::crc, "CRC mismatch (received " + hex_word(received_crc) +
                                                  ", computed " + hex_word(computed_crc) + ")");
    }
    if (adu[0] != slave) {
        return Answer::failed(FaultKind::wrong_slave, "reply from slave " + std::to_string(adu[0]) +
                                                          ", not " + std::to_string(slave));
    }
    return decode_answer(request, adu.subspan(1, body - 1));
}

}  // namespace korvane::modbus
