#pragma once
// One character from one UART to another, bit by bit: the sender puts out a
// start bit, 8 data bits (the lowest first), its parity bit and its stop
// bits at its bit time; the receiver samples the middle of each bit at its
// own, checks its parity and its first stop bit only, as most UARTs do. So a
// receiver at 8N1 reads a sender at 8N2 cleanly, and one at 8E1 reads a
// sender at 8N1 with errors. What follows the character matters: the next
// character's start bit, when it follows at once, or the idle line.

#include <chrono>
#include <cstdint>

#include "modbus/line_framing.h"

namespace korvane::test {

struct Uart {
    modbus::Framing framing = modbus::framing_8n1;
    int baud = 9600;
    // A receiver that checks the second stop bit too, which few do.
    bool checks_second_stop_bit = false;
};

struct CharacterRead {
    std::uint8_t byte = 0;
    bool framing_error = false;  // the first stop bit read as 0
    bool parity_error = false;
    bool error() const { return framing_error || parity_error; }
};

// How long the UART takes for a character: start, 8 data, parity, stop bits.
inline std::chrono::microseconds character_time(const Uart& uart) {
    const long long bits =
        9 + (uart.framing.parity != modbus::Parity::none ? 1 : 0) + uart.framing.stop_bits;
    return std::chrono::microseconds((bits * 1'000'000 + uart.baud - 1) / uart.baud);
}

inline int parity_bit(std::uint8_t byte, modbus::Parity parity) {
    int ones = 0;
    for (int bit = 0; bit < 8; ++bit)
        ones += (byte >> bit) & 1;
    return parity == modbus::Parity::even ? ones % 2 : 1 - ones % 2;
}

inline CharacterRead read_character(std::uint8_t byte, const Uart& sender, const Uart& receiver,
                                    bool followed_at_once) {
    using modbus::Parity;
    // The sender's bits, then what the line holds after them.
    int bits[12];
    int count = 0;
    bits[count++] = 0;
    for (int bit = 0; bit < 8; ++bit)
        bits[count++] = (byte >> bit) & 1;
    if (sender.framing.parity != Parity::none)
        bits[count++] = parity_bit(byte, sender.framing.parity);
    for (int stop = 0; stop < sender.framing.stop_bits; ++stop)
        bits[count++] = 1;
    const int after = followed_at_once ? 0 : 1;  // the next start bit, or idle
    // The level at the middle of the receiver's bit `index`, in units of
    // 1/(2 * sender baud * receiver baud) seconds so that it stays exact.
    auto level = [&](int index) {
        const long long at = (2LL * index + 1) * sender.baud;  // / (2 * receiver baud)
        const long long sender_bit = at / (2LL * receiver.baud);
        if (sender_bit < count)
            return bits[sender_bit];
        return sender_bit == count ? after : 1;
    };
    CharacterRead read;
    int index = 1;  // the start bit was seen at 0
    for (int bit = 0; bit < 8; ++bit)
        read.byte = static_cast<std::uint8_t>(read.byte | level(index++) << bit);
    if (receiver.framing.parity != Parity::none)
        read.parity_error = level(index++) != parity_bit(read.byte, receiver.framing.parity);
    read.framing_error = level(index) != 1;
    if (receiver.checks_second_stop_bit && receiver.framing.stop_bits == 2 && level(index + 1) != 1)
        read.framing_error = true;
    if (level(0) != 0)
        read.framing_error = true;
    return read;
}

}  // namespace korvane::test
