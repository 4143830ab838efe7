#pragma once
// The request a fuzz input was answered to: its first six bytes are the
// function (folded onto 1..6), address, quantity or value, and the slave.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "modbus/pdu.h"

namespace korvane::fuzz {

struct Sent {
    modbus::Request request;
    std::uint8_t slave;
};

inline std::optional<Sent> sent_request(const std::uint8_t* data, std::size_t size) {
    if (size < 6) {
        return std::nullopt;
    }
    const auto function = static_cast<modbus::Function>(data[0] % 6 + 1);
    const auto address = static_cast<std::uint16_t>((data[1] << 8) | data[2]);
    auto value = static_cast<std::uint16_t>((data[3] << 8) | data[4]);
    if (function == modbus::Function::write_single_coil) {
        value = (value & 1) ? 0xFF00 : 0x0000;
    }
    Sent sent{modbus::Request{function, address, value}, data[5]};
    if (modbus::check_request(sent.request)) {
        return std::nullopt;  // the master never sends it
    }
    return sent;
}

// What every decoded answer must hold, or the decoder let a bad frame through.
inline void check_answer(const modbus::Request& request, const modbus::Answer& answer) {
    if (answer.fault) {
        if (!answer.registers.empty() || !answer.bits.empty())
            __builtin_trap();
        return;
    }
    if (modbus::is_read(request.function)) {
        const std::size_t got =
            modbus::reads_bits(request.function) ? answer.bits.size() : answer.registers.size();
        if (got != request.value)
            __builtin_trap();
    } else if (!answer.registers.empty() || !answer.bits.empty()) {
        __builtin_trap();
    }
}

}  // namespace korvane::fuzz
