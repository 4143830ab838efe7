#pragma once
// What a register's raw value stands for: shown = raw × factor + offset, in
// a unit, with a number of decimals; and back, for a write: the raw value
// (value − offset) ÷ factor, in the format's registers. The hex of a value
// stays the raw one; only the Formatted Value is scaled.
//
// A scaled value without a number of decimals is shown so that it reads
// back as the same raw value: the integer formats with 15 significant
// digits (more only where 15 would read back as another raw value), which
// hides the binary noise of a factor such as 0.1 (2301 × 0.1 is
// 230.10000000000002 as a double, and shows as 230.1); the floats with the
// fewest digits that read back as the same Float32 or Float64, as show()
// writes them unscaled. Typing back the text a value shows therefore writes
// the same raw value, whatever the factor: every value unscaled; under a
// scale the integers up to 2^50 (past it a double no longer holds raw ×
// factor closely enough) and every Float32. A Float64 under a scale only
// to its last bit: where the factor takes two neighbouring Float64 to the
// same double (0.1 and the next one under a factor of 0.1), they show the
// same text, and typing it writes one of them.

#include <optional>
#include <string>
#include <string_view>

#include "values/value_format.h"

namespace korvane::values {

struct Scale {
    double factor = 1.0;
    double offset = 0.0;
    // How many digits after the point; none: as many as the value needs (see above).
    std::optional<int> decimals;
    std::string unit;  // "V", "°C"; empty: none
    bool operator==(const Scale&) const = default;
};

// The most decimals a scale may ask: a double holds no more than 15 to 17
// significant digits, so more show only noise.
inline constexpr int max_decimals = 15;

// Whether a format's values are scaled: the numbers. Binary shows bits and
// ASCII text; a scale means nothing to them, and they show no unit.
bool scales(Format format);

// Empty when the scale can be used; else why not, a sentence for the user:
// "the factor takes any number but 0", "the offset takes a number",
// "decimals takes 0 to 15".
std::string scale_error(const Scale& scale);

// raw × factor + offset.
double scaled(const Scale& scale, double raw);

// The Formatted Value of one value that show() gave: its text unchanged
// where the scale changes nothing (factor 1, offset 0, no decimals), else the
// scaled number; then a blank and the unit where there is one: "230.1 V".
// Binary and ASCII show their text, without a unit.
std::string scaled_text(const Scale& scale, Format format, const Shown& raw);

// A number the chart holds (already scaled: a value, a bucket's last or an
// interpolation between two) as scaled_text shows it, with the unit.
std::string scaled_number_text(const Scale& scale, Format format, double scaled_value);

// A value typed for a write under a scale.
struct ScaledWrite {
    // The registers to send, the raw value as the format shows it
    // (raw.shown), or why nothing may be sent (raw.error).
    Parsed raw;
    // The value as the table will show it after the write: "230.1 V".
    std::string shown;
    // Where what is sent is not exactly what was typed, what it is, to show
    // beside the field before the write: "will write 16777216.0 (the nearest
    // Float32)", "will write 0.0 (below Float32's smallest)", "will write
    // 0.666666666666667 (raw value 2)". Empty when the typed value is sent as
    // typed.
    std::string note;
    bool ok() const { return raw.ok(); }
};

// The typed text, blanks around it ignored, and the scale's unit after it
// too (so that the text a cell shows can be typed back as it is):
//  - 0x and hex digits: the raw value's bits, unscaled, as parse() takes them;
//  - Binary and ASCII: as parse() takes them, unscaled;
//  - factor 1, offset 0 and no decimals: as parse() takes it (the Write
//    Value of before scales); the floats' note added;
//  - else a decimal number (a point for decimals, an exponent; nan and inf
//    for the floats), unscaled and written in the format. An integer format
//    takes it where it is a whole raw value in its range: within a few
//    roundings of one (a sum of 16 half-units of a double's last digit on
//    the typed value and the offset: the conversions and the subtraction
//    and division each add at most one, and 16 leaves room without taking a
//    neighbour for it), or where it is the text that the raw value shows
//    (0.667 for raw 2 under a factor of 1/3 and 3 decimals). Otherwise it is
//    refused with the raw values around it. A float format takes any number
//    it can hold and rounds it to its nearest.
ScaledWrite unscale(const Scale& scale, Format format, WordOrder order, std::string_view typed);

}  // namespace korvane::values
