#pragma once
// The fuzz targets' oracle, written apart from the decoder under test and
// kept plain: a request as the master must have framed it, and every frame
// of the bytes it was given that answers that request, found by trying each
// offset. Values the client returns must be those of one of these frames.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvane::fuzz::reference {

using Bytes = std::vector<std::uint8_t>;

// CRC-16/MODBUS bit by bit: reflected polynomial 0xA001, start 0xFFFF.
inline std::uint16_t crc(const std::uint8_t* data, std::size_t size) {
    std::uint16_t value = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        value ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1) ? static_cast<std::uint16_t>((value >> 1) ^ 0xA001)
                                : static_cast<std::uint16_t>(value >> 1);
        }
    }
    return value;
}

struct Asked {
    std::uint8_t function;  // 1 to 6
    std::uint16_t address;
    std::uint16_t value;  // quantity of a read; value of a write (coil: 0xFF00 or 0)
    std::uint8_t slave;
};

// The values of one answer: registers, or bits, or none for a write's echo.
struct Values {
    std::vector<std::uint16_t> registers;
    std::vector<bool> bits;
    bool operator==(const Values&) const = default;
};

// The PDU of an answer to `asked` at the start of pdu[0..size), or nothing.
inline std::optional<Values> pdu_answer(const Asked& asked, const std::uint8_t* pdu,
                                        std::size_t size) {
    if (size < 1 || pdu[0] != asked.function) {
        return std::nullopt;
    }
    if (asked.function >= 5) {
        if (size != 5) {
            return std::nullopt;
        }
        const int address = pdu[1] * 256 + pdu[2];
        const int value = pdu[3] * 256 + pdu[4];
        if (address != asked.address || value != asked.value) {
            return std::nullopt;
        }
        return Values{};
    }
    const bool bits = asked.function <= 2;
    const std::size_t count = bits ? (asked.value + 7u) / 8u : 2u * asked.value;
    if (size != 2 + count || pdu[1] != count) {
        return std::nullopt;
    }
    Values values;
    for (std::size_t i = 0; i < asked.value; ++i) {
        if (bits) {
            values.bits.push_back(((pdu[2 + i / 8] >> (i % 8)) & 1) != 0);
        } else {
            values.registers.push_back(
                static_cast<std::uint16_t>(pdu[2 + 2 * i] * 256 + pdu[3 + 2 * i]));
        }
    }
    return values;
}

// The size of an RTU answer to `asked` with values: address, PDU, CRC.
inline std::size_t rtu_answer_size(const Asked& asked) {
    if (asked.function >= 5) {
        return 8;
    }
    return 5 + (asked.function <= 2 ? (asked.value + 7u) / 8u : 2u * asked.value);
}

// Every RTU frame in `bytes` that answers `asked` with values, made only of
// bytes that may answer it.
inline std::vector<Values> rtu_answers(const Asked& asked, const Bytes& bytes,
                                       const std::vector<bool>& may_answer) {
    std::vector<Values> found;
    const std::size_t size = rtu_answer_size(asked);
    for (std::size_t start = 0; start + size <= bytes.size(); ++start) {
        const std::uint8_t* frame = bytes.data() + start;
        if (std::find(may_answer.begin() + static_cast<long>(start),
                      may_answer.begin() + static_cast<long>(start + size),
                      false) != may_answer.begin() + static_cast<long>(start + size)) {
            continue;
        }
        const std::uint16_t sent =
            static_cast<std::uint16_t>(frame[size - 2] | (frame[size - 1] << 8));
        if (frame[0] != asked.slave || sent != crc(frame, size - 2)) {
            continue;
        }
        if (auto values = pdu_answer(asked, frame + 1, size - 3)) {
            found.push_back(*values);
        }
    }
    return found;
}

// Every Modbus TCP frame in `bytes` with this transaction id that answers `asked`:
// from its unit, or from unit 0 or 255, which a server addressed by its IP may use.
inline std::vector<Values> tcp_answers(const Asked& asked, std::uint16_t transaction_id,
                                       const Bytes& bytes) {
    std::vector<Values> found;
    for (std::size_t start = 0; start + 8 <= bytes.size(); ++start) {
        const std::uint8_t* frame = bytes.data() + start;
        const std::size_t length = frame[4] * 256u + frame[5];
        if (frame[0] * 256 + frame[1] != transaction_id || frame[2] != 0 || frame[3] != 0 ||
            length < 2 || start + 6 + length > bytes.size() ||
            (frame[6] != asked.slave && frame[6] != 0x00 && frame[6] != 0xFF)) {
            continue;
        }
        if (auto values = pdu_answer(asked, frame + 7, length - 1)) {
            found.push_back(*values);
        }
    }
    return found;
}

}  // namespace korvane::fuzz::reference
