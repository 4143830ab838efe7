#include "modbus/pdu.h"

#include <cstdio>

namespace korvane::modbus {
namespace {

std::uint16_t word_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

std::size_t data_bytes_for(const Request& request) {
    const std::size_t count = request.value;
    return reads_bits(request.function) ? (count + 7) / 8 : count * 2;
}

const char* exception_name(std::uint8_t code) {
    switch (code) {
        case 0x01:
            return "Illegal Function";
        case 0x02:
            return "Illegal Data Address";
        case 0x03:
            return "Illegal Data Value";
        case 0x04:
            return "Server Device Failure";
        case 0x05:
            return "Acknowledge";
        case 0x06:
            return "Server Device Busy";
        case 0x08:
            return "Memory Parity Error";
        case 0x0A:
            return "Gateway Path Unavailable";
        case 0x0B:
            return "Gateway Target Device Failed to Respond";
        default:
            return nullptr;
    }
}

}  // namespace

bool is_read(Function f) {
    return f == Function::read_coils || f == Function::read_discrete_inputs ||
           f == Function::read_holding_registers || f == Function::read_input_registers;
}

bool reads_bits(Function f) {
    return f == Function::read_coils || f == Function::read_discrete_inputs;
}

std::string hex_byte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string hex_word(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string exception_text(std::uint8_t code) {
    const char* name = exception_name(code);
    return "Modbus exception " + std::to_string(code) + " (" + (name ? name : "Unknown") + ")";
}

Bytes encode_request(const Request& request) {
    return Bytes{static_cast<std::uint8_t>(request.function),
                 static_cast<std::uint8_t>(request.address >> 8),
                 static_cast<std::uint8_t>(request.address & 0xFF),
                 static_cast<std::uint8_t>(request.value >> 8),
                 static_cast<std::uint8_t>(request.value & 0xFF)};
}

Answer decode_answer(const Request& request, std::span<const std::uint8_t> pdu) {
    const auto function = static_cast<std::uint8_t>(request.function);
    if (pdu.empty()) {
        return Answer::failed(FaultKind::bad_length, "empty answer");
    }
    if (pdu[0] == (function | exception_flag)) {
        if (pdu.size() != 2) {
            return Answer::failed(FaultKind::bad_length, "malformed exception answer of " +
                                                             std::to_string(pdu.size()) + " bytes");
        }
        return Answer{Fault{FaultKind::exception, exception_text(pdu[1]), pdu[1]}, {}, {}};
    }
    if (pdu[0] != function) {
        return Answer::failed(FaultKind::wrong_function, "wrong function code " + hex_byte(pdu[0]) +
                                                             " in answer, expected " +
                                                             hex_byte(function));
    }

    if (is_read(request.function)) {
        if (pdu.size() < 2) {
            return Answer::failed(FaultKind::bad_length, "answer without byte count");
        }
        const std::size_t expected = data_bytes_for(request);
        const std::size_t byte_count = pdu[1];
        if (byte_count != expected) {
            return Answer::failed(FaultKind::bad_length,
                                  "byte count " + std::to_string(byte_count) +
                                      " does not match quantity " + std::to_string(request.value) +
                                      " (expected " + std::to_string(expected) + ")");
        }
        if (pdu.size() != 2 + byte_count) {
            return Answer::failed(FaultKind::bad_length,
                                  "answer holds " + std::to_string(pdu.size() - 2) +
                                      " data bytes, byte count says " + std::to_string(byte_count));
        }
        const auto data = pdu.subspan(2);
        Answer answer;
        if (reads_bits(request.function)) {
            answer.bits.reserve(request.value);
            for (std::size_t i = 0; i < request.value; ++i) {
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

    if (pdu.size() != 5) {
        return Answer::failed(
            FaultKind::bad_length,
            "write answer of " + std::to_string(pdu.size()) + " bytes, expected 5");
    }
    const std::uint16_t address = word_at(pdu, 1);
    const std::uint16_t value = word_at(pdu, 3);
    if (address != request.address || value != request.value) {
        return Answer::failed(FaultKind::bad_echo, "write echo differs: address " +
                                                       std::to_string(address) + " value " +
                                                       hex_word(value) + ", sent address " +
                                                       std::to_string(request.address) + " value " +
                                                       hex_word(request.value));
    }
    return Answer{};
}

}  // namespace korvane::modbus
