#pragma once
// How a character goes on a serial line, and what a UART says of the
// characters it received. Modbus RTU sends 8 data bits; the parity and the
// stop bits are the device's choice (Modbus over Serial Line V1.02, 2.5.1:
// even parity by default, no parity with 2 stop bits, 8N1 common in practice).

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "modbus/fault.h"

namespace korvane::modbus {

enum class Parity { none, even, odd };

struct Framing {
    Parity parity = Parity::none;
    int stop_bits = 1;
    bool operator==(const Framing&) const = default;
};

inline constexpr Framing framing_8n1{Parity::none, 1};
inline constexpr Framing framing_8e1{Parity::even, 1};
inline constexpr Framing framing_8o1{Parity::odd, 1};
inline constexpr Framing framing_8n2{Parity::none, 2};

// The order in which the master tries them: 8N1 first, so a device that
// answers at it answers at once; the standard's default next; 8N2 last,
// since most UARTs check only the first stop bit and 8N1 reaches it too.
inline constexpr std::array<Framing, 4> framings_to_try{framing_8n1, framing_8e1, framing_8o1,
                                                        framing_8n2};

// "8N1", "8E1", "8O1", "8N2".
std::string to_string(const Framing& framing);

// What the port reported of the bytes of one read: bytes that came with a
// framing or parity error, breaks (the line held low for a character or
// longer), and bytes lost before they could be read (an overrun).
struct LineErrors {
    // Bytes that came marked with an error; 0 where the system says only
    // that errors came, not which bytes (Windows).
    std::size_t marked = 0;
    // Of one read: which of its bytes were marked, one flag a byte; empty
    // when none was, or where the system does not say which.
    std::vector<bool> marks;
    bool framing = false;
    bool parity = false;
    // Marked, but whether by framing or parity the system does not say.
    bool framing_or_parity = false;
    bool breaks = false;
    // Bytes were lost before they could be read; which, nobody can say.
    bool overrun = false;

    bool any() const {
        return marked > 0 || framing || parity || framing_or_parity || breaks || overrun;
    }
    // Bytes came with errors, but the system does not say which.
    bool unlocated() const {
        return marked == 0 && (framing || parity || framing_or_parity || breaks);
    }
    // The counts and kinds of both; the marks of neither, which belong to one read.
    LineErrors& operator+=(const LineErrors& other);
};

// What one read off a line gave: the bytes as they came off the wire, and
// what the port said of them.
struct Arrived {
    Bytes bytes;
    LineErrors errors;
};

}  // namespace korvane::modbus
