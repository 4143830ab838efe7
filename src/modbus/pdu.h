#pragma once
// Modbus application protocol: requests and answers of function codes 0x01 to 0x06
// and 0x10, independent of the framing (RTU or TCP) that carries them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "modbus/fault.h"
#include "modbus/function.h"

namespace korvane::modbus {

// Quantity limits of the standard (MODBUS Application Protocol V1.1b3, 6.1 to 6.4,
// 6.12: 123 registers fill the byte count's 246 bytes of a request).
inline constexpr int max_read_bits = 2000;
inline constexpr int max_read_registers = 125;
inline constexpr int max_write_registers = 123;
inline constexpr std::uint8_t exception_flag = 0x80;

struct Request {
    Function function;
    std::uint16_t address;
    // The quantity for reads and Write Multiple Registers, the value for the
    // single writes (0xFF00 or 0x0000 for a coil).
    std::uint16_t value;
    // Write Multiple Registers: the registers written, `value` of them.
    std::vector<std::uint16_t> registers = {};
};

bool is_read(Function f);
bool reads_bits(Function f);
// The function codes whose frames the engine can cut: those it sends.
bool is_known_function(std::uint8_t code);
// Whether the request's answer may be the request's own bytes again, as a
// single write's confirmation is: its copy from an echoing adapter cannot be
// told from it.
bool answer_repeats_request(Function f);

Bytes encode_request(const Request& request);

// Checks the answer PDU against the request in a fixed order: exception form,
// function code, byte count against the quantity, length, the echo of a write
// (a multiple write's address and quantity).
Answer decode_answer(const Request& request, std::span<const std::uint8_t> pdu);

// How many data bytes the answer with values to a read carries: a bit each,
// in bytes, or 2 bytes a register.
std::size_t answer_data_bytes(const Request& request);

}  // namespace korvane::modbus
