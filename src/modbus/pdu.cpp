/*
 * Turns a request into PDU bytes and an answer's PDU bytes into values or a fault, with no I/O and
 * no state kept between calls. Encoding and decoding both work from the same Request: its function
 * picks the layout, and its address and value are what a write's answer is compared with. The
 * answer to a read carries no address, so only its function code and length can be checked against
 * the request.
 */
#include "modbus/pdu.h"

#include "modbus/fault_text.h"

namespace korvane::modbus {
namespace {

// The caller must have checked that offset + 1 is inside the span. High byte first: 0x12, 0x34
// gives 0x1234.
std::uint16_t word_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

}  // namespace

bool is_read(Function f) {
    return f == Function::read_coils || f == Function::read_discrete_inputs ||
           f == Function::read_holding_registers || f == Function::read_input_registers;
}

bool reads_bits(Function f) {
    return f == Function::read_coils || f == Function::read_discrete_inputs;
}

// Expects the code without the exception flag: 0x83 gives false, so callers mask with 0x7F first.
bool is_known_function(std::uint8_t code) {
    switch (static_cast<Function>(code)) {
        case Function::read_coils:
        case Function::read_discrete_inputs:
        case Function::read_holding_registers:
        case Function::read_input_registers:
        case Function::write_single_coil:
        case Function::write_single_register:
        case Function::write_multiple_registers:
            return true;
    }
    return false;
}

bool answer_repeats_request(Function f) {
    return f == Function::write_single_coil || f == Function::write_single_register;
}

// Bits round up to whole bytes: 10 coils take (10 + 7) / 8 = 2 bytes, 10 registers take 20.
std::size_t answer_data_bytes(const Request& request) {
    const std::size_t count = request.value;
    return reads_bits(request.function) ? (count + 7) / 8 : count * 2;
}

Bytes encode_request(const Request& request) {
    Bytes pdu{static_cast<std::uint8_t>(request.function),
              static_cast<std::uint8_t>(request.address >> 8),
              static_cast<std::uint8_t>(request.address & 0xFF),
              static_cast<std::uint8_t>(request.value >> 8),
              static_cast<std::uint8_t>(request.value & 0xFF)};
    // The quantity already written comes from value, the byte count from registers.size(), so the
    // caller must keep the two equal.
    if (request.function == Function::write_multiple_registers) {
        // Byte count, then each register high byte first (6.12).
        pdu.push_back(static_cast<std::uint8_t>(2 * request.registers.size()));
        for (const std::uint16_t word : request.registers) {
            pdu.push_back(static_cast<std::uint8_t>(word >> 8));
            pdu.push_back(static_cast<std::uint8_t>(word & 0xFF));
        }
    }
    return pdu;
}

Answer decode_answer(const Request& request, std::span<const std::uint8_t> pdu) {
    const auto function = static_cast<std::uint8_t>(request.function);
    if (pdu.empty()) {
        return Answer::failed(faults::empty_answer());
    }
    // Tested before the plain function code, or a refusal such as 0x83 to a 0x03 request would be
    // reported as a wrong function.
    if (pdu[0] == (function | exception_flag)) {
        if (pdu.size() != 2) {
            return Answer::failed(faults::malformed_exception(pdu.size()));
        }
        return Answer::failed(faults::exception(pdu[1]));
    }
    if (pdu[0] != function) {
        return Answer::failed(faults::wrong_function(pdu[0], function));
    }

    if (is_read(request.function)) {
        if (pdu.size() < 2) {
            return Answer::failed(faults::no_byte_count());
        }
        const std::size_t expected = answer_data_bytes(request);
        const std::size_t byte_count = pdu[1];
        // Together with the length check below, this lets the loops index data up to request.value
        // without a bounds check of their own.
        if (byte_count != expected) {
            return Answer::failed(faults::byte_count_mismatch(byte_count, request.value, expected));
        }
        if (pdu.size() != 2 + byte_count) {
            return Answer::failed(faults::data_bytes_mismatch(pdu.size() - 2, byte_count));
        }
        const auto data = pdu.subspan(2);
        Answer answer;
        if (reads_bits(request.function)) {
            answer.bits.reserve(request.value);
            for (std::size_t i = 0; i < request.value; ++i) {
                // Lowest bit first: item 10 is bit 2 of data[1]. Padding bits after the last item
                // are not looked at.
                answer.bits.push_back((data[i / 8] >> (i % 8)) & 1u);
            }
        } else {
            answer.registers.reserve(request.value);
            for (std::size_t i = 0; i < request.value; ++i) {
                answer.registers.push_back(word_at(data, 2 * i));
            }
        }
        return answer;
    }

    // Function code, address and value, 1 + 2 + 2 bytes; word_at below relies on it.
    if (pdu.size() != 5) {
        return Answer::failed(faults::write_answer_size(pdu.size()));
    }
    const std::uint16_t address = word_at(pdu, 1);
    const std::uint16_t value = word_at(pdu, 3);
    if (request.function == Function::write_multiple_registers) {
        // The confirmation names the first address and the quantity written.
        if (address != request.address || value != request.value) {
            return Answer::failed(
                faults::write_confirmation_differs(address, value, request.address, request.value));
        }
        return Answer{};
    }
    if (address != request.address || value != request.value) {
        return Answer::failed(
            faults::write_echo_differs(address, value, request.address, request.value));
    }
    return Answer{};
}

}  // namespace korvane::modbus
