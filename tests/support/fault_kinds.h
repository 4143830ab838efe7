#pragma once
// What a request gave, told by its fault kind and the text the user reads.

#include <optional>
#include <string>

#include "modbus/client.h"

namespace korvane::test {

// The kind of a failed result, or none when it succeeded.
using Outcome = std::optional<FaultKind>;
inline constexpr Outcome succeeded{};

inline const char* to_string(const Outcome& outcome) {
    return outcome ? korvane::to_string(*outcome) : "succeeded";
}

template <class Result>
Outcome outcome_of(const Result& result) {
    return result.fault() ? Outcome(result.fault()->kind) : succeeded;
}

// What one request of the fault tests gave: its outcome, and the values
// ("1234 abcd", "OK" for a write) or the text the user reads. The request reads
// 2 holding registers from address 0 of slave 1, or writes 3 to register 1.
struct Seen {
    Outcome outcome;
    std::string text;
    // When the request failed for its link: what became of it.
    std::optional<LinkFault> link = std::nullopt;
};

// The PDU of a good slave's answer to that read.
inline const Bytes good_read_pdu{0x03, 0x04, 0x12, 0x34, 0xAB, 0xCD};

inline std::string hex_values(const std::vector<std::uint16_t>& values) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint16_t v : values) {
        if (!text.empty())
            text += ' ';
        std::string number;
        do {
            number.insert(number.begin(), digits[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        text += number;
    }
    return text;
}

inline Seen make_request(ModbusClient& client, bool write = false) {
    try {
        if (write) {
            const WriteResult result = client.write_register(1, 3, 1);
            return {outcome_of(result), result.text()};
        }
        const ReadResult result = client.read_holding_registers(0, 2, 1);
        if (result.is_error())
            return {outcome_of(result), result.text()};
        return {succeeded, hex_values(result.registers())};
    } catch (const ModbusError& failure) {
        return {failure.kind(), failure.what(), failure.link_fault()};
    }
}

}  // namespace korvane::test
