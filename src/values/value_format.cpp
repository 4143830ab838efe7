/*
 * Turns 16-bit registers into the text, hex and number of a value, and typed text back into
 * registers. One table, traits_of, gives a format its name, width and kind, and the rest branches
 * on these. show() picks a layout, gathers the registers into one 64-bit integer and hands it to
 * show_bits; parse() goes from text to bits to registers, then runs show() on the result for the
 * text it reports. ASCII leaves both paths early, as it never becomes a number. Nothing but
 * constants is shared, so calls may come in any order.
 */
#include "values/value_format.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace korvane::values {
namespace {

// How a format reads the bits of its registers.
enum class Kind { unsigned_integer, signed_integer, binary, floating, ascii };

struct Traits {
    std::string_view name;
    std::size_t registers;
    Kind kind;
};

// The only place that sets a format's width and kind; masks, shifts, hex lengths and ranges all
// follow from it, so a new format starts here.
constexpr Traits traits_of(Format format) {
    switch (format) {
        case Format::unsigned16:
            return {"Unsigned", 1, Kind::unsigned_integer};
        case Format::signed16:
            return {"Signed", 1, Kind::signed_integer};
        case Format::binary16:
            return {"Binary", 1, Kind::binary};
        case Format::int32:
            return {"Int32", 2, Kind::signed_integer};
        case Format::uint32:
            return {"UInt32", 2, Kind::unsigned_integer};
        case Format::float32:
            return {"Float32", 2, Kind::floating};
        case Format::int64:
            return {"Int64", 4, Kind::signed_integer};
        case Format::uint64:
            return {"UInt64", 4, Kind::unsigned_integer};
        case Format::float64:
            return {"Float64", 4, Kind::floating};
        case Format::ascii:
            return {"ASCII", 1, Kind::ascii};
    }
    // Reached only by a Format value outside the enumerators, which is then treated as a plain
    // unsigned register.
    return {"Unsigned", 1, Kind::unsigned_integer};
}

std::size_t bits_of(Format format) {
    return 16 * traits_of(format).registers;
}

std::uint64_t mask_of(Format format) {
    const std::size_t bits = bits_of(format);
    // Shifting a 64-bit number by 64 is undefined, so the full width has a case of its own; 16
    // bits give (1 << 16) - 1 = 0xFFFF.
    return bits == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << bits) - 1;
}

// ---------------------------------------------------------------------------
// The order as a value: two independent choices, each its own inverse, so
// that the same two steps take registers to bits and bits to registers.

struct Layout {
    // The least significant register comes first on the wire.
    bool registers_reversed = false;
    // The two bytes inside each register trade places; the order of the registers is untouched.
    bool bytes_swapped = false;
};

constexpr Layout layout_of(WordOrder order) {
    switch (order) {
        case WordOrder::abcd:
            return {false, false};
        case WordOrder::cdab:
            return {true, false};
        case WordOrder::badc:
            return {false, true};
        case WordOrder::dcba:
            return {true, true};
    }
    return {};
}

// The order a format actually follows: a single integer register has no
// order to speak of, and ASCII follows only the byte swap.
Layout layout_for(Format format, WordOrder order) {
    const Traits traits = traits_of(format);
    // Characters are taken one register at a time, so reversing registers would mean nothing here,
    // while a byte swap decides which of the two characters comes first.
    if (traits.kind == Kind::ascii)
        return {false, layout_of(order).bytes_swapped};
    // Unsigned, Signed and Binary get the default layout, so changing the word order never alters
    // what they show or write.
    if (traits.registers == 1)
        return {};
    return layout_of(order);
}

// How far up the value the bits of the wire's register `at` of `count` sit:
// 0 for the least significant register.
std::size_t shift_of(Layout layout, std::size_t count, std::size_t at) {
    // With 4 registers, register 0 gets shift 48 in the plain order (from_top 0) and shift 0 when
    // reversed (from_top 3). Reading and writing both use this shift, which is what keeps them
    // inverse to each other.
    const std::size_t from_top = layout.registers_reversed ? count - 1 - at : at;
    return 16 * (count - 1 - from_top);
}

// A register's two bytes as the order stands them; its own inverse.
std::uint16_t arranged(Layout layout, std::uint16_t word) {
    // The shift is done in int, so 0x1122 becomes 0x112211 and the cast back to 16 bits drops the
    // top, leaving 0x2211.
    return layout.bytes_swapped ? std::uint16_t((word << 8) | (word >> 8)) : word;
}

// Registers as the wire carries them -> the value's bits.
std::uint64_t bits_from_wire(Layout layout, std::span<const std::uint16_t> wire) {
    // Takes at most 4 registers, or the shift would pass 64 bits. Under CDAB the wire 0x3344,
    // 0x1122 is shifted by 0 and 16 and gives 0x11223344. Bits above the value's width stay 0,
    // which show_bits relies on.
    std::uint64_t bits = 0;
    for (std::size_t at = 0; at < wire.size(); ++at)
        bits |= std::uint64_t(arranged(layout, wire[at])) << shift_of(layout, wire.size(), at);
    return bits;
}

// The value's bits -> registers as the wire carries them.
std::vector<std::uint16_t> bits_to_wire(Layout layout, std::uint64_t bits, std::size_t count) {
    std::vector<std::uint16_t> wire(count);
    // The cast keeps the low 16 bits after the shift, so higher registers need no mask.
    for (std::size_t at = 0; at < count; ++at)
        wire[at] = arranged(layout, std::uint16_t(bits >> shift_of(layout, count, at)));
    return wire;
}

// A register of text -> its two characters, first as read.
std::array<std::uint8_t, 2> characters_from_wire(Layout layout, std::uint16_t wire) {
    const std::uint16_t word = arranged(layout, wire);
    return {std::uint8_t(word >> 8), std::uint8_t(word)};
}

// Two characters -> the register of text that carries them.
std::uint16_t characters_to_wire(Layout layout, std::uint8_t first, std::uint8_t second) {
    return arranged(layout, std::uint16_t(first << 8 | second));
}

// ---------------------------------------------------------------------------
// Texts.

template <class Number>
std::string decimal(Number value) {
    std::array<char, 24> text{};  // 20 digits and a sign at most
    // The result's error code is not looked at because the buffer holds the longest 64-bit
    // integer.
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return std::string(text.data(), end);
}

// The 16 binary digits of a register, the highest first.
std::string binary_digits(std::uint64_t bits) {
    // Only the low 16 bits are read, and leading zeros are kept so that the text has the same
    // length for every value.
    std::string text;
    for (int i = 15; i >= 0; --i)
        text += (bits >> i) & 1 ? '1' : '0';
    return text;
}

std::string hex_digits(std::uint64_t value, std::size_t digits) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text = "0x";
    // The test comes before the decrement, so an unsigned i runs from digits - 1 down to 0 and the
    // loop ends without wrapping.
    for (std::size_t i = digits; i-- > 0;)
        text += hex[(value >> (4 * i)) & 0xF];
    return text;
}

// The shortest text that reads back as the same Float, so the template type matters: 0.1 as a
// float gives "0.1", but the same value widened to double gives a long tail of digits.
template <class Float>
std::string float_text(Float value) {
    // NaN and the infinities are named before to_chars, whose "inf" and "nan" have neither a point
    // nor an e and would get ".0" added below. The sign and payload of a NaN are not shown.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-Infinity" : "Infinity";
    std::array<char, 32> text{};  // "-2.2250738585072014e-308" is the longest
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    std::string shown(text.data(), end);
    // A whole number gets ".0" to tell it from an integer format: "1" becomes "1.0", while "1e+20"
    // already reads as a float and stays.
    if (shown.find_first_of(".e") == std::string::npos)
        shown += ".0";
    return shown;
}

// Printable ASCII: the blank to the tilde.
bool is_printable(std::uint8_t byte) {
    return byte >= 0x20 && byte <= 0x7E;
}

// An unprintable byte still takes one place, so a register of text always shows two characters; a
// zero byte shows as a point.
char printable(std::uint8_t byte) {
    return is_printable(byte) ? char(byte) : '.';
}

std::int64_t sign_extended(std::uint64_t bits, Format format) {
    // For Signed, 0xFFFE has the sign bit 0x8000 set, so all bits above the low 16 are filled with
    // ones and the result is -2. At 64 bits the inverted mask is 0 and the bits pass unchanged.
    const std::uint64_t sign = std::uint64_t(1) << (bits_of(format) - 1);
    return std::int64_t((bits & sign) ? bits | ~mask_of(format) : bits);
}

// Expects bits with nothing set above the format's width, since the unsigned case prints them all.
// The hex is that of the value after the word order is applied, so it can differ from the
// registers on the wire.
Shown show_bits(Format format, std::uint64_t bits) {
    Shown shown;
    shown.hex = hex_digits(bits, bits_of(format) / 4);
    switch (traits_of(format).kind) {
        case Kind::unsigned_integer:
            shown.text = decimal(bits);
            // The text is exact for all 64 bits; the number is a double and is rounded for many
            // integers past 2^53.
            shown.number = double(bits);
            break;
        case Kind::signed_integer: {
            const std::int64_t value = sign_extended(bits, format);
            shown.text = decimal(value);
            shown.number = double(value);
            break;
        }
        case Kind::binary:
            shown.text = binary_digits(bits);
            shown.number = double(bits);
            break;
        case Kind::floating:
            if (format == Format::float32) {
                // bit_cast needs both types to be the same size, hence the cast to 32 bits first.
                const float value = std::bit_cast<float>(std::uint32_t(bits));
                shown.text = float_text(value);
                shown.number = double(value);
            } else {
                const double value = std::bit_cast<double>(bits);
                shown.text = float_text(value);
                shown.number = value;
            }
            break;
        // show() sends ASCII to show_ascii before it gets here.
        case Kind::ascii:
            break;
    }
    return shown;
}

Shown show_ascii(Layout layout, std::uint16_t wire) {
    // The layout affects only the characters, while the hex is the register as the wire carries
    // it: 0x4142 shows "AB", or "BA" with bytes swapped, and 0x4142 as hex both times. There is no
    // number for text.
    const auto [first, second] = characters_from_wire(layout, wire);
    return {std::string{printable(first), printable(second)}, register_hex(wire), std::nullopt};
}

// ---------------------------------------------------------------------------
// Reading typed text.

Parsed refused(std::string error) {
    return {{}, {}, std::move(error)};
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // Text of blanks alone comes back empty, which parse() refuses as no value; past this test
    // find_last_not_of is sure to find something.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool starts_with_hex_prefix(std::string_view text) {
    // A bare "0x" counts too, so that integer_bits can answer with how many hex digits it takes.
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Only the first text is folded, so the second must already be in lower case.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
           });
}

const std::string no_value = "no value: type one";
const std::string not_a_number =
    "not a number: write digits, a point for decimals, an exponent as in 1.5e3, nan or inf";
const std::string comma_hint = "use a point for decimals, not a comma";
const std::string hex_for_integers = "hexadecimal (0x...) is taken for the integer formats only";
const std::string hex_without_sign = "hexadecimal (0x...) is the value's bits and takes no sign";

// "-32768 to 32767": an integer format's smallest and largest.
std::string integer_range(Format format) {
    if (traits_of(format).kind == Kind::unsigned_integer)
        return "0 to " + decimal(mask_of(format));
    // Half the mask is the largest value: 0xFFFF >> 1 is 32767. The smallest is written as
    // -largest - 1 because negating it directly would overflow for Int64.
    const std::int64_t largest = std::int64_t(mask_of(format) >> 1);
    return decimal(-largest - 1) + " to " + decimal(largest);
}

std::string range_error(Format format) {
    const Traits traits = traits_of(format);
    const std::string name(traits.name);
    switch (traits.kind) {
        case Kind::unsigned_integer:
        case Kind::signed_integer:
            return name + " takes " + integer_range(format);
        case Kind::binary:
            return name + " takes 1 to 16 binary digits (0 and 1)";
        case Kind::floating:
            return name + " takes numbers up to " +
                   (format == Format::float32 ? float_text(std::numeric_limits<float>::max())
                                              : float_text(std::numeric_limits<double>::max())) +
                   " either way";
        case Kind::ascii:
            return name + " takes 1 to " + decimal(2 * max_written_registers) +
                   " printable ASCII characters";
    }
    return name;
}

// Whether a decimal number that from_chars read whole (digits, perhaps a
// point, perhaps an exponent) is 1 or more in size: from_chars says
// result_out_of_range both for a number past the largest and for one that
// rounds to zero, and this tells which.
bool at_least_one(std::string_view number) {
    const std::size_t e = std::min(number.find_first_of("eE"), number.size());
    const std::string_view mantissa = number.substr(0, e);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos)
        return false;
    // The power of ten of the first nonzero digit.
    long long power = first < point ? static_cast<long long>(point - first - 1)
                                    : -static_cast<long long>(first - point);
    if (e < number.size()) {
        std::string_view exponent = number.substr(e + 1);
        const bool negative = !exponent.empty() && exponent[0] == '-';
        if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+'))
            exponent.remove_prefix(1);
        // Saturated past the mantissa's power, which the text's length bounds:
        // beyond that only the exponent's sign counts.
        const auto bound = static_cast<long long>(number.size()) + 1;
        // For "1e-400" the bound is 7, so the size goes 4, 7, 7 and the power ends at -7: still
        // below zero, as the true -400 would be. Without the cap a long exponent would overflow.
        long long size = 0;
        for (const char digit : exponent)
            size = std::min(size * 10 + (digit - '0'), bound);
        power += negative ? -size : size;
    }
    return power >= 0;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The two range results are kept apart because float_bits refuses a number that is too large but
// takes one that is too small as zero.
enum class Reading { number, too_large, too_small, none };

// A decimal number without its sign, as from_chars reads one in the general
// format; from_chars's own forms of nan and inf are not taken here.
template <class Float>
Reading read_unsigned_decimal(std::string_view text, Float& value) {
    // The callers have already taken off one sign. Without this test from_chars would accept a
    // second minus, as in "--5", and its own spellings of inf and nan.
    if (text.empty() || !(is_digit(text[0]) || text[0] == '.'))
        return Reading::none;
    const char* const end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // from_chars stops at the first character it can't use, so "1.5abc" is refused whole. This
    // comes before the range test, since a number out of range may also have text after it.
    if (stop != end || ec == std::errc::invalid_argument)
        return Reading::none;
    if (ec == std::errc::result_out_of_range)
        return at_least_one(text) ? Reading::too_large : Reading::too_small;
    return Reading::number;
}

// Whether the text would be a number with its commas made points.
bool number_with_commas(std::string_view text) {
    // "1,5" becomes "1.5" and earns the comma hint; "1,000,5" becomes "1.000.5", which is no
    // number, so it gets the general message.
    if (text.find(',') == std::string_view::npos)
        return false;
    std::string pointed(text);
    std::replace(pointed.begin(), pointed.end(), ',', '.');
    std::string_view unsigned_part = pointed;
    if (!unsigned_part.empty() && (unsigned_part[0] == '+' || unsigned_part[0] == '-'))
        unsigned_part.remove_prefix(1);
    double value = 0;
    return read_unsigned_decimal(unsigned_part, value) != Reading::none;
}

// The value's bits from a float format's text, or why there are none.
template <class Float, class Bits>
std::optional<Bits> float_bits(Format format, std::string_view text, std::string& error) {
    // Expects trimmed text. The sign is taken off here and put back on the finished value at the
    // end, so one path serves numbers, nan and inf alike.
    std::string_view rest = text;
    const bool negative = !rest.empty() && rest[0] == '-';
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+'))
        rest.remove_prefix(1);
    if (starts_with_hex_prefix(rest)) {
        error = hex_for_integers;
        return std::nullopt;
    }
    Float value = 0;
    if (equals_ignoring_case(rest, "nan")) {
        value = std::numeric_limits<Float>::quiet_NaN();
    } else if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity")) {
        value = std::numeric_limits<Float>::infinity();
    } else {
        switch (read_unsigned_decimal(rest, value)) {
            case Reading::number:
                break;
            case Reading::too_small:
                // from_chars leaves the value alone when it is out of range, so zero is set by
                // hand.
                value = 0;  // the nearest; the sign follows below
                break;
            case Reading::too_large:
                // Past what rounds to the largest: FLT_MAX's own text, a
                // little above it, is taken.
                error = range_error(format);
                return std::nullopt;
            case Reading::none:
                error = number_with_commas(text) ? comma_hint : not_a_number;
                return std::nullopt;
        }
    }
    // Negating the float, not the text, keeps the sign of zero: "-0" and a tiny negative number
    // both become -0.0. Bits must be as wide as Float for this to compile.
    return std::bit_cast<Bits>(negative ? -value : value);
}

// The value's bits from an integer format's text, or why there are none.
std::optional<std::uint64_t> integer_bits(Format format, std::string_view text,
                                          std::string& error) {
    const std::size_t bits = bits_of(format);
    const bool is_signed = traits_of(format).kind == Kind::signed_integer;
    // Hex gives the bits as they are, not a magnitude: "0xFFFE" under Signed is -2.
    if (starts_with_hex_prefix(text)) {
        const std::string_view digits = text.substr(2);
        std::uint64_t value = 0;
        const char* const end = digits.data() + digits.size();
        const auto [stop, ec] = std::from_chars(digits.data(), end, value, 16);
        // Wrong characters are reported before the length is judged, so each mistake gets its own
        // message.
        if (digits.empty() || stop != end) {
            error = "hexadecimal takes 1 to " + decimal(bits / 4) +
                    " digits 0 to 9 and A to F after the 0x";
            return std::nullopt;
        }
        // Digits are counted with leading zeros, so "0x00001" is refused for a 16-bit format. What
        // passes can't exceed the width, and the value needs no mask.
        if (digits.size() > bits / 4 || ec != std::errc{}) {
            error = range_error(format);
            return std::nullopt;
        }
        return value;
    }
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+'))
        digits.remove_prefix(1);
    if (starts_with_hex_prefix(digits)) {
        error = hex_without_sign;
        return std::nullopt;
    }
    // from_chars would take a sign of its own: digits only.
    const bool only_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), is_digit);
    if (!only_digits) {
        if (number_with_commas(text))
            error = comma_hint;
        else
            error = std::string(traits_of(format).name) + " takes whole numbers from " +
                    integer_range(format);
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    const auto [stop, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    const std::uint64_t largest = is_signed ? mask_of(format) >> 1 : mask_of(format);
    // A negative value reaches one further than the largest positive.
    const std::uint64_t reach = negative ? (is_signed ? largest + 1 : 0) : largest;
    // The error code has to be tested too: digits past 64 bits leave the magnitude at 0, which
    // would pass the range test.
    if (ec != std::errc{} || magnitude > reach) {
        error = range_error(format);
        return std::nullopt;
    }
    // Two's complement worked in unsigned arithmetic, where wrapping is defined even for the
    // smallest Int64. "-2" under Signed gives ...FFFE, and the mask cuts it to 0xFFFE.
    return (negative ? ~magnitude + 1 : magnitude) & mask_of(format);
}

std::optional<std::uint64_t> binary_bits(Format format, std::string_view text, std::string& error) {
    // Fewer than 16 digits are taken as the low end of the register: "101" builds 1, 2, 5. The cap
    // of 16 keeps the value within one register.
    const bool valid =
        !text.empty() && text.size() <= 16 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c == '0' || c == '1'; });
    if (!valid) {
        error = range_error(format);
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text)
        value = value << 1 | std::uint64_t(c - '0');
    return value;
}

// The text arrives untrimmed, since a blank is a character that can be written.
Parsed parse_ascii(Layout layout, std::string_view text) {
    if (text.empty())
        return refused(no_value);
    const bool printable_only =
        std::all_of(text.begin(), text.end(), [](char c) { return is_printable(std::uint8_t(c)); });
    // Two characters go in a register, so this also keeps the result within max_written_registers.
    if (!printable_only || text.size() > 2 * max_written_registers)
        return refused(range_error(Format::ascii));
    Parsed parsed;
    for (std::size_t at = 0; at < text.size(); at += 2) {
        const auto first = std::uint8_t(text[at]);
        // An odd last character is paired with a zero byte: "ABC" becomes 0x4142, 0x4300 when
        // bytes are not swapped. The shown text stays as typed, without the padding.
        const auto second = at + 1 < text.size() ? std::uint8_t(text[at + 1]) : std::uint8_t(0);
        parsed.registers.push_back(characters_to_wire(layout, first, second));
    }
    parsed.shown = std::string(text);
    return parsed;
}

}  // namespace

std::string_view name_of(Format format) {
    return traits_of(format).name;
}

std::string_view name_of(WordOrder order) {
    switch (order) {
        case WordOrder::abcd:
            return "ABCD";
        case WordOrder::cdab:
            return "CDAB";
        case WordOrder::badc:
            return "BADC";
        case WordOrder::dcba:
            return "DCBA";
    }
    return "ABCD";
}

// Matches the exact spelling that name_of gives, capitals included, so renaming a format in
// traits_of makes its old name unknown here.
std::optional<Format> format_named(std::string_view name) {
    for (const Format format : all_formats)
        if (name_of(format) == name)
            return format;
    return std::nullopt;
}

std::optional<WordOrder> order_named(std::string_view name) {
    for (const WordOrder order : all_orders)
        if (name_of(order) == name)
            return order;
    return std::nullopt;
}

std::size_t registers_of(Format format) {
    return traits_of(format).registers;
}

bool uses_order(Format format) {
    // ASCII counts although it fills one register, because layout_for lets the byte swap through
    // for it.
    return traits_of(format).registers > 1 || traits_of(format).kind == Kind::ascii;
}

std::string order_example(WordOrder order) {
    // These texts are written by hand and nothing ties them to the code: a change in layout_of or
    // shift_of must be repeated here.
    switch (order) {
        case WordOrder::abcd:
            return "ABCD: big-endian, the Modbus order\n"
                   "0x11223344 is register 1: 0x1122, register 2: 0x3344\n"
                   "0x1122334455667788 is ABCDEFGH: 0x1122 0x3344 0x5566 0x7788";
        case WordOrder::cdab:
            return "CDAB: word-swapped\n"
                   "0x11223344 is register 1: 0x3344, register 2: 0x1122\n"
                   "0x1122334455667788 is GHEFCDAB: 0x7788 0x5566 0x3344 0x1122";
        case WordOrder::badc:
            return "BADC: byte-swapped\n"
                   "0x11223344 is register 1: 0x2211, register 2: 0x4433\n"
                   "0x1122334455667788 is BADCFEHG: 0x2211 0x4433 0x6655 0x8877";
        case WordOrder::dcba:
            return "DCBA: little-endian\n"
                   "0x11223344 is register 1: 0x4433, register 2: 0x2211\n"
                   "0x1122334455667788 is HGFEDCBA: 0x8877 0x6655 0x4433 0x2211";
    }
    return {};
}

// The largest integer up to which a double holds every integer: 2^53.
constexpr double max_exact_integer = 9007199254740992.0;

std::string number_text(Format format, double number) {
    switch (traits_of(format).kind) {
        case Kind::floating:
            // Narrowing to float first gives the digits of a Float32; the double nearest to it
            // would show 0.1 as 0.10000000149011612.
            return format == Format::float32 ? float_text(float(number)) : float_text(number);
        case Kind::ascii:
            return "";
        case Kind::binary: {
            // Rounded and held to 0 to 65535, so a number a little outside a register's range
            // still gives 16 digits.
            return binary_digits(std::uint64_t(std::clamp(std::round(number), 0.0, 65535.0)));
        }
        case Kind::signed_integer:
        case Kind::unsigned_integer:
            // Tested before rounding, so even -0.4 gives an empty text for an unsigned format.
            if (!std::isfinite(number) ||
                (traits_of(format).kind == Kind::unsigned_integer && number < 0)) {
                return "";
            }
            // Past 2^53 a double holds a 64-bit integer only roughly (and 2^63
            // is past Int64): all its digits would read as exact, so it reads
            // in exponent notation, as the rough number it is.
            if (std::fabs(number) > max_exact_integer) {
                char text[32];
                const auto end =
                    std::to_chars(text, text + sizeof text, number, std::chars_format::scientific)
                        .ptr;
                return std::string(text, end);
            }
            // The size is at most 2^53 here, so both conversions fit. Halves round away from zero,
            // and the format's own range is not applied: 70000 under Unsigned reads "70000".
            return traits_of(format).kind == Kind::signed_integer
                       ? decimal(std::int64_t(std::llround(number)))
                       : decimal(std::uint64_t(std::round(number)));
    }
    return "";
}

std::string register_hex(std::uint16_t value) {
    return hex_digits(value, 4);
}

Shown show(Format format, WordOrder order, std::span<const std::uint16_t> registers) {
    const std::size_t count = registers_of(format);
    // Too few registers give an empty Shown; registers beyond the format's width are ignored.
    if (registers.size() < count)
        return {};  // not a whole value: nothing to show
    const Layout layout = layout_for(format, order);
    if (traits_of(format).kind == Kind::ascii)
        return show_ascii(layout, registers[0]);
    return show_bits(format, bits_from_wire(layout, registers.first(count)));
}

Parsed parse(Format format, WordOrder order, std::string_view text) {
    const Layout layout = layout_for(format, order);
    // ASCII has to branch off before the trimming below, which would drop blanks the user meant to
    // write.
    if (traits_of(format).kind == Kind::ascii)
        return parse_ascii(layout, text);
    const std::string_view number = trimmed(text);
    if (number.empty())
        return refused(no_value);
    std::string error;
    std::optional<std::uint64_t> bits;
    switch (traits_of(format).kind) {
        case Kind::unsigned_integer:
        case Kind::signed_integer:
            bits = integer_bits(format, number, error);
            break;
        case Kind::binary:
            bits = binary_bits(format, number, error);
            break;
        case Kind::floating:
            if (format == Format::float32)
                bits = float_bits<float, std::uint32_t>(format, number, error);
            else
                bits = float_bits<double, std::uint64_t>(format, number, error);
            break;
        case Kind::ascii:
            break;
    }
    // The readers above set the error whenever they return no bits, so a refusal carries its
    // reason.
    if (!bits)
        return refused(error);
    Parsed parsed;
    parsed.registers = bits_to_wire(layout, *bits, registers_of(format));
    // Read back from the registers, so it tells what will be sent and not what was typed:
    // "16777217" under Float32 shows "16777216.0", and "0x10" under Unsigned shows "16".
    parsed.shown = show(format, order, parsed.registers).text;
    return parsed;
}

std::vector<BlockValue> split_block(Format format, WordOrder order,
                                    std::span<const std::uint16_t> registers) {
    const std::size_t count = registers_of(format);
    std::vector<BlockValue> values;
    // Rounds up to count a partial value at the end: 5 registers in pairs make (5 + 1) / 2 = 3
    // entries.
    values.reserve((registers.size() + count - 1) / count);
    for (std::size_t first = 0; first < registers.size(); first += count) {
        BlockValue value;
        // An offset into the given block, counted in registers, not in values.
        value.first = first;
        value.registers = std::min(count, registers.size() - first);
        // Of 5 registers in pairs, the entry at 4 has a single register. It is kept, with an empty
        // Shown, so the entries still cover the whole block.
        if (value.registers == count)
            value.shown = show(format, order, registers.subspan(first, count));
        values.push_back(std::move(value));
    }
    return values;
}

}  // namespace korvane::values
