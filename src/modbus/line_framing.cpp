/*
 * Writes a framing in its short form, such as 8E1 for even parity and one stop bit, and adds up
 * the line errors of several reads.
 */
#include "modbus/line_framing.h"

namespace korvane::modbus {

std::string to_string(const Framing& framing) {
    const char parity = framing.parity == Parity::even  ? 'E'
                        : framing.parity == Parity::odd ? 'O'
                                                        : 'N';
    return std::string("8") + parity + std::to_string(framing.stop_bits);
}

LineErrors& LineErrors::operator+=(const LineErrors& other) {
    // Once either side has marked bytes, unlocated() is false for the sum.
    marked += other.marked;
    marks.clear();
    framing = framing || other.framing;
    parity = parity || other.parity;
    framing_or_parity = framing_or_parity || other.framing_or_parity;
    breaks = breaks || other.breaks;
    overrun = overrun || other.overrun;
    return *this;
}

}  // namespace korvane::modbus
