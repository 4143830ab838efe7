#pragma once
// The engine's bottom: bytes on the wire and what can go wrong with a request.
// The PDU, the framing and the client contract build on it; it includes
// nothing of the engine.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

using Bytes = std::vector<std::uint8_t>;

// What went wrong with a request. The text says it in words for the user; the
// kind lets a caller (and a test) tell the faults apart without reading it.
enum class FaultKind {
    timeout,         // nothing that could be this request's answer came in time
    incomplete,      // part of an answer, then the time-out
    exception,       // the slave answered with an exception code
    crc,             // RTU: the CRC does not match the frame
    wrong_slave,     // the answer names another slave (RTU) or unit (TCP)
    wrong_function,  // the answer carries another function code
    bad_length,      // byte count, data length or frame size wrong for the request
    bad_echo,        // a write was confirmed with another address or value
    framing,         // no frame can be cut from the bytes: unknown function, bad MBAP header
    busy_line,       // RTU: the line never fell silent, so nothing was sent
    line_error,  // RTU: the answer's bytes came with framing or parity errors, breaks or an overrun
    link,        // the line itself failed: open, send, reset, closed, cancelled
    invalid_request,  // refused before sending: address, quantity, value or slave out of range
};

const char* to_string(FaultKind kind);

struct Fault {
    FaultKind kind;
    std::string text;
    // For FaultKind::exception: the slave's exception code; 0 otherwise.
    std::uint8_t exception_code = 0;
};

// What one answer gave: its values, or the fault that kept them from being
// taken. The engine decodes into it and a read's result carries it.
struct Answer {
    std::optional<Fault> fault;
    std::vector<std::uint16_t> registers;
    std::vector<bool> bits;

    static Answer failed(Fault fault) { return Answer{std::move(fault), {}, {}}; }
};

}  // namespace korvane
