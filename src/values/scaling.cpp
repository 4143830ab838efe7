#include "values/scaling.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace korvane::values {
namespace {

// Half a unit of a double's last digit, relative.
constexpr double unit_roundoff = 0x1p-53;
// The largest integer up to which a double holds every integer.
constexpr double max_exact_integer = 0x1p53;
// Past this a double rounds to infinity as a Float32: halfway between the
// largest Float32 and 2^128.
constexpr double float32_overflow = 0x1.ffffffp127;
// Enough significant digits for any double to read back as itself.
constexpr int double_digits = std::numeric_limits<double>::max_digits10;  // 17
constexpr int float_digits = std::numeric_limits<float>::max_digits10;    // 9
// Digits a double always holds: the integer formats' scaled values show
// this many, which leaves out the noise of a factor's binary rounding.
constexpr int integer_digits = std::numeric_limits<double>::digits10;  // 15

bool is_float(Format format) {
    return format == Format::float32 || format == Format::float64;
}

bool unit_factor(const Scale& scale) {
    return scale.factor == 1.0 && scale.offset == 0.0;
}

std::string unit_suffix(const Scale& scale) {
    return scale.unit.empty() ? std::string() : " " + scale.unit;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
           });
}

bool starts_with_hex_prefix(std::string_view text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Digits with an optional sign: what parse() takes exactly, to the last
// digit of a 64-bit value.
bool plain_integer(std::string_view text) {
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// The shortest text that reads back as the same double.
std::string shortest(double value) {
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return std::string(text.data(), end);
}

// ---------------------------------------------------------------------------
// A decimal number as its digits, to tell whether two texts are the same
// number ("0.10" and "1e-1") without a double's rounding between them.

struct Decimal {
    bool nan = false;
    bool infinite = false;
    bool negative = false;
    std::string digits;      // no zeros in front or behind; empty: zero
    long long exponent = 0;  // the power of ten of the first digit
    bool zero() const { return !nan && !infinite && digits.empty(); }
    bool operator==(const Decimal& other) const {
        if (nan || other.nan)
            return nan && other.nan;
        if (zero() || other.zero())
            return zero() && other.zero();  // -0 and 0 are the same number typed
        return infinite == other.infinite && negative == other.negative && digits == other.digits &&
               exponent == other.exponent;
    }
};

// Digits, a point, an exponent, with a sign; nan, inf and infinity in any
// case (and "NaN", "Infinity" as the table writes them). None for any other
// text.
std::optional<Decimal> decimal_of(std::string_view text) {
    Decimal decimal;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        decimal.negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (equals_ignoring_case(text, "nan")) {
        decimal.nan = true;
        return decimal;
    }
    if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
        decimal.infinite = true;
        return decimal;
    }
    std::string mantissa;
    long long before_point = -1;  // digits before the point; -1: no point
    std::size_t at = 0;
    for (; at < text.size(); ++at) {
        if (is_digit(text[at])) {
            mantissa += text[at];
        } else if (text[at] == '.' && before_point < 0) {
            before_point = static_cast<long long>(mantissa.size());
        } else {
            break;
        }
    }
    if (mantissa.empty())
        return std::nullopt;
    if (before_point < 0)
        before_point = static_cast<long long>(mantissa.size());
    long long exponent = 0;
    if (at < text.size()) {
        if (text[at] != 'e' && text[at] != 'E')
            return std::nullopt;
        std::string_view power = text.substr(at + 1);
        const bool negative_power = !power.empty() && power[0] == '-';
        if (!power.empty() && (power[0] == '-' || power[0] == '+'))
            power.remove_prefix(1);
        if (power.empty() || !std::all_of(power.begin(), power.end(), is_digit))
            return std::nullopt;
        // Saturated far past any double's exponent: only its size matters there.
        for (const char digit : power)
            exponent = std::min(exponent * 10 + (digit - '0'), 1'000'000'000'000LL);
        if (negative_power)
            exponent = -exponent;
    }
    const std::size_t first = mantissa.find_first_not_of('0');
    if (first == std::string::npos)
        return decimal;  // zero
    const std::size_t last = mantissa.find_last_not_of('0');
    decimal.digits = mantissa.substr(first, last - first + 1);
    decimal.exponent = before_point - static_cast<long long>(first) - 1 + exponent;
    return decimal;
}

bool same_number(std::string_view a, std::string_view b) {
    const auto da = decimal_of(a);
    const auto db = decimal_of(b);
    return da && db && *da == *db;
}

// ---------------------------------------------------------------------------
// Numbers to text.

std::string special_text(double value) {
    if (std::isnan(value))
        return "NaN";
    return value < 0 ? "-Infinity" : "Infinity";
}

// A finite value with `precision` significant digits, in fixed or exponent
// notation, whichever is shorter (fixed on a tie, as std::to_chars chooses),
// and in exponent notation past 2^53, where a double holds an integer only
// roughly and its digits would read as exact. A float's whole number gets
// ".0"; an integer format's zero has no sign.
std::string general_text(double value, int precision, bool floating) {
    if (!std::isfinite(value))
        return special_text(value);
    std::array<char, 48> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::scientific, precision - 1)
                         .ptr;
    const std::string_view text(buffer.data(), std::size_t(end - buffer.data()));
    const std::optional<Decimal> decimal = decimal_of(text);
    if (!decimal || decimal->zero()) {
        if (!floating)
            return "0";
        return std::signbit(value) ? "-0.0" : "0.0";
    }
    const std::string& digits = decimal->digits;
    const long long e = decimal->exponent;
    const std::string sign = decimal->negative ? "-" : "";

    std::string scientific = sign + digits.substr(0, 1);
    if (digits.size() > 1)
        scientific += "." + digits.substr(1);
    const long long magnitude = e < 0 ? -e : e;
    scientific +=
        std::string(e < 0 ? "e-" : "e+") + (magnitude < 10 ? "0" : "") + std::to_string(magnitude);

    std::string fixed = sign;
    const auto count = static_cast<long long>(digits.size());
    if (e < 0) {
        fixed += "0." + std::string(std::size_t(-e - 1), '0') + digits;
    } else if (count <= e + 1) {
        fixed += digits + std::string(std::size_t(e + 1 - count), '0');
    } else {
        fixed += digits.substr(0, std::size_t(e + 1)) + "." + digits.substr(std::size_t(e + 1));
    }
    std::string shown = std::fabs(value) > max_exact_integer || scientific.size() < fixed.size()
                            ? scientific
                            : fixed;
    if (floating && shown.find_first_of(".e") == std::string::npos)
        shown += ".0";
    return shown;
}

// With `decimals` digits after the point (0 to max_decimals: a scale that
// scale_error() refuses still shows); exponent notation from 10^15 on,
// where a double has no digits left for them. A value that rounds to zero
// shows no sign.
std::string fixed_text(double value, int decimals) {
    if (!std::isfinite(value))
        return special_text(value);
    decimals = std::clamp(decimals, 0, max_decimals);
    std::array<char, 48> buffer{};
    const auto format =
        std::fabs(value) >= 1e15 ? std::chars_format::scientific : std::chars_format::fixed;
    const auto end =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format, decimals).ptr;
    std::string text(buffer.data(), end);
    if (text[0] == '-' && text.find_first_of("123456789") == std::string::npos)
        text.erase(0, 1);
    return text;
}

std::optional<double> number_of(std::string_view text) {
    double value = 0;
    const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || stop != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The raw value a text of a scaled value stands for, before it is rounded to
// the format: the one computation that the table's texts and the writes
// share, so that a text shown reads back as the raw value it was made from.
double raw_of(const Scale& scale, double value) {
    return (value - scale.offset) / scale.factor;
}

// Whether `raw` (a double) rounds to the Float32 `target` bit for bit.
bool reads_as_float32(double raw, float target) {
    if (std::isnan(raw) || std::fabs(raw) >= float32_overflow)
        return std::isnan(raw) && std::isnan(target);
    return std::bit_cast<std::uint32_t>(static_cast<float>(raw)) ==
           std::bit_cast<std::uint32_t>(target);
}

bool reads_as_float64(double raw, double target) {
    if (std::isnan(raw))
        return std::isnan(target);
    return std::bit_cast<std::uint64_t>(raw) == std::bit_cast<std::uint64_t>(target);
}

// A raw value under the scale at full precision: the integer formats with
// 15 significant digits, more where 15 would read back as another raw
// value; the floats with the fewest digits that read back as the same float.
// Unscaled, as number_text() writes the raw value.
std::string auto_number(const Scale& scale, Format format, double raw) {
    if (unit_factor(scale))
        return number_text(format, raw);
    const double value = scaled(scale, raw);
    if (!is_float(format)) {
        for (int precision = integer_digits; precision < double_digits; ++precision) {
            const std::string text = general_text(value, precision, false);
            const std::optional<double> back = number_of(text);
            if (back && std::nearbyint(raw_of(scale, *back)) == raw)
                return text;
        }
        return general_text(value, double_digits, false);
    }
    if (!std::isfinite(raw))
        return special_text(value);
    const int most = format == Format::float32 ? float_digits : double_digits;
    for (int precision = 1; precision < most; ++precision) {
        const std::string text = general_text(value, precision, true);
        const std::optional<double> back = number_of(text);
        if (!back)
            continue;
        const double back_raw = raw_of(scale, *back);
        if (format == Format::float32 ? reads_as_float32(back_raw, static_cast<float>(raw))
                                      : reads_as_float64(back_raw, raw)) {
            return text;
        }
    }
    return general_text(value, most, true);
}

// The number the table shows for a raw value, without the unit.
std::string table_number(const Scale& scale, Format format, double raw) {
    if (scale.decimals)
        return fixed_text(scaled(scale, raw), *scale.decimals);
    return auto_number(scale, format, raw);
}

// ---------------------------------------------------------------------------
// Reading a typed value.

const std::string no_value = "no value: type one";
const std::string not_a_number =
    "not a number: write digits, a point for decimals, an exponent as in 1.5e3";
const std::string comma_hint = "use a point for decimals, not a comma";

enum class Reading { number, too_large, none, comma };

// A decimal number with its sign, nan or inf; a number too small for a
// double is its zero.
Reading read_number(std::string_view text, double& value) {
    const std::optional<Decimal> decimal = decimal_of(text);
    if (!decimal) {
        std::string pointed(text);
        std::replace(pointed.begin(), pointed.end(), ',', '.');
        return pointed != text && decimal_of(pointed) ? Reading::comma : Reading::none;
    }
    if (decimal->nan) {
        value = std::numeric_limits<double>::quiet_NaN();
        return Reading::number;
    }
    if (decimal->infinite) {
        value = decimal->negative ? -std::numeric_limits<double>::infinity()
                                  : std::numeric_limits<double>::infinity();
        return Reading::number;
    }
    std::string_view digits = text;
    if (digits[0] == '-' || digits[0] == '+')
        digits.remove_prefix(1);
    double magnitude = 0;
    const auto [stop, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude,
                                            std::chars_format::general);
    if (stop != digits.data() + digits.size() && ec == std::errc{})
        return Reading::none;
    if (ec == std::errc::result_out_of_range) {
        if (decimal->exponent >= 0)
            return Reading::too_large;
        magnitude = 0;
    } else if (ec != std::errc{}) {
        return Reading::none;
    }
    value = decimal->negative ? -magnitude : magnitude;
    return Reading::number;
}

// "with factor 0.1 and offset -40, ": how the reasons name a scale; nothing
// for factor 1 and offset 0.
std::string scale_words(const Scale& scale) {
    if (unit_factor(scale))
        return {};
    std::string words = "with factor " + shortest(scale.factor);
    if (scale.offset != 0)
        words += " and offset " + shortest(scale.offset);
    return words + ", ";
}

// The integer formats' raw values: lowest to one past the highest, each a
// double exactly.
struct IntegerRange {
    double lowest;
    double past_highest;
    std::string lowest_text;
    std::string highest_text;
};

IntegerRange range_of(Format format) {
    switch (format) {
        case Format::signed16:
            return {-32768.0, 32768.0, "-32768", "32767"};
        case Format::int32:
            return {-0x1p31, 0x1p31, "-2147483648", "2147483647"};
        case Format::uint32:
            return {0, 0x1p32, "0", "4294967295"};
        case Format::int64:
            return {-0x1p63, 0x1p63, "-9223372036854775808", "9223372036854775807"};
        case Format::uint64:
            return {0, 0x1p64, "0", "18446744073709551615"};
        default:
            return {0, 65536.0, "0", "65535"};
    }
}

std::string integer_range_error(const Scale& scale, Format format) {
    const IntegerRange range = range_of(format);
    std::string lowest = range.lowest_text;
    std::string highest = range.highest_text;
    if (!unit_factor(scale)) {
        lowest = auto_number(scale, format, range.lowest);
        highest = auto_number(scale, format, range.past_highest - 1);
        if (scale.factor < 0)
            std::swap(lowest, highest);
    }
    return scale_words(scale) + std::string(name_of(format)) + " takes " + lowest + " to " +
           highest;
}

std::string float_range_error(const Scale& scale, Format format) {
    const double largest = format == Format::float32 ? double(std::numeric_limits<float>::max())
                                                     : std::numeric_limits<double>::max();
    return scale_words(scale) + std::string(name_of(format)) + " takes numbers up to " +
           auto_number(scale, format, scale.factor < 0 ? -largest : largest) + " either way";
}

// A whole raw value as parse() takes it: every digit of a 64-bit one.
std::string integer_text(Format format, double raw) {
    if (format == Format::uint64)
        return std::to_string(static_cast<std::uint64_t>(raw));
    return std::to_string(static_cast<std::int64_t>(raw));
}

// A float as parse() takes it back bit for bit.
std::string float_raw_text(Format format, double raw) {
    if (std::isnan(raw))
        return "nan";
    if (std::isinf(raw))
        return raw < 0 ? "-inf" : "inf";
    if (format == Format::float64)
        return shortest(raw);
    std::array<char, 32> text{};
    const auto end =
        std::to_chars(text.data(), text.data() + text.size(), static_cast<float>(raw)).ptr;
    return std::string(text.data(), end);
}

ScaledWrite refused(std::string error) {
    ScaledWrite write;
    write.raw.error = std::move(error);
    return write;
}

ScaledWrite written(const Scale& scale, Format format, WordOrder order, Parsed parsed) {
    ScaledWrite write;
    write.raw = std::move(parsed);
    if (write.raw.ok())
        write.shown = scaled_text(scale, format, show(format, order, write.raw.registers));
    return write;
}

// The note on a float written: what the table will show, where it is not
// the number typed.
void add_float_note(ScaledWrite& write, const Scale& scale, Format format, WordOrder order,
                    std::string_view typed, double raw_before_rounding) {
    if (!write.ok())
        return;
    const Shown shown = show(format, order, write.raw.registers);
    const std::string will =
        unit_factor(scale) ? shown.text : auto_number(scale, format, shown.number.value_or(0));
    if (same_number(typed, will))
        return;
    const bool written_zero = shown.number && *shown.number == 0;
    const std::optional<Decimal> typed_decimal = decimal_of(typed);
    const bool typed_nonzero =
        unit_factor(scale) ? typed_decimal && !typed_decimal->zero() : raw_before_rounding != 0;
    write.note =
        "will write " + will + unit_suffix(scale) +
        (written_zero && typed_nonzero ? " (below " + std::string(name_of(format)) + "'s smallest)"
                                       : " (the nearest " + std::string(name_of(format)) + ")");
}

// The float to write for a typed value whose unscaled value is `raw`: its
// nearest in the format, or a neighbour of that which shows as the text
// typed. A double cannot always hold raw × factor closely enough for the
// nearest to be the raw value that the text was shown for (a Float64 near its
// largest under a factor of 1/3): the text then still writes that one.
double nearest_shown(const Scale& scale, Format format, double raw, std::string_view typed) {
    if (!std::isfinite(raw))
        return raw;
    const double nearest = format == Format::float32 ? double(static_cast<float>(raw)) : raw;
    if (same_number(typed, auto_number(scale, format, nearest)))
        return nearest;
    for (const double toward :
         {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()}) {
        const double neighbour =
            format == Format::float32
                ? double(std::nextafter(static_cast<float>(nearest), static_cast<float>(toward)))
                : std::nextafter(nearest, toward);
        if (std::isfinite(neighbour) && same_number(typed, auto_number(scale, format, neighbour)))
            return neighbour;
    }
    return nearest;
}

ScaledWrite unscale_float(const Scale& scale, Format format, WordOrder order,
                          std::string_view text) {
    if (unit_factor(scale)) {
        ScaledWrite write = written(scale, format, order, parse(format, order, text));
        add_float_note(write, scale, format, order, text, 0);
        return write;
    }
    double value = 0;
    switch (read_number(text, value)) {
        case Reading::number:
            break;
        case Reading::too_large:
            return refused(float_range_error(scale, format));
        case Reading::comma:
            return refused(comma_hint);
        case Reading::none:
            return refused(not_a_number + ", nan or inf");
    }
    const double raw = raw_of(scale, value);
    const bool overflows = format == Format::float32
                               ? std::isfinite(raw) && std::fabs(raw) >= float32_overflow
                               : false;
    if (overflows || (std::isinf(raw) && !std::isinf(value)))
        return refused(float_range_error(scale, format));
    ScaledWrite write = written(
        scale, format, order,
        parse(format, order, float_raw_text(format, nearest_shown(scale, format, raw, text))));
    add_float_note(write, scale, format, order, text, raw);
    return write;
}

ScaledWrite unscale_integer(const Scale& scale, Format format, WordOrder order,
                            std::string_view text) {
    // Unscaled integers go as parse() takes them; every digit of a 64-bit
    // value counts, which a double would round.
    if (unit_factor(scale) && (!scale.decimals || plain_integer(text)))
        return written(scale, format, order, parse(format, order, text));
    double value = 0;
    switch (read_number(text, value)) {
        case Reading::number:
            break;
        case Reading::too_large:
            return refused(integer_range_error(scale, format));
        case Reading::comma:
            return refused(comma_hint);
        case Reading::none:
            return refused(not_a_number);
    }
    const IntegerRange range = range_of(format);
    const double raw = raw_of(scale, value);
    const double whole = std::nearbyint(raw);
    // NaN and the infinities fail here too.
    if (!(whole >= range.lowest && whole < range.past_highest))
        return refused(integer_range_error(scale, format));
    const double tolerance =
        16 * unit_roundoff * (std::fabs(value) + std::fabs(scale.offset)) / std::fabs(scale.factor);
    if (std::fabs(raw - whole) > tolerance &&
        !same_number(text, table_number(scale, format, whole))) {
        // Between the last raw value and one past it: the range is the reason.
        if (raw < range.lowest || raw > range.past_highest - 1)
            return refused(integer_range_error(scale, format));
        double below = std::floor(raw);
        double above = std::ceil(raw);
        if (scale.factor < 0)
            std::swap(below, above);
        const auto named = [&](double neighbour) {
            return auto_number(scale, format, neighbour) + unit_suffix(scale) + " (raw " +
                   integer_text(format, neighbour) + ")";
        };
        std::string words = scale_words(scale);
        if (!words.empty())
            words = " " + words.substr(0, words.size() - 2);
        return refused(std::string(text) + " is no whole raw value" + words + ": the nearest are " +
                       named(below) + " and " + named(above));
    }
    ScaledWrite write =
        written(scale, format, order, parse(format, order, integer_text(format, whole)));
    const std::string will = auto_number(scale, format, whole);
    if (write.ok() && !same_number(text, will))
        write.note =
            "will write " + will + unit_suffix(scale) + " (raw value " + write.raw.shown + ")";
    return write;
}

}  // namespace

bool scales(Format format) {
    return format != Format::binary16 && format != Format::ascii;
}

std::string scale_error(const Scale& scale) {
    if (!std::isfinite(scale.factor) || scale.factor == 0)
        return "the factor takes any number but 0";
    if (!std::isfinite(scale.offset))
        return "the offset takes a number";
    if (scale.decimals && (*scale.decimals < 0 || *scale.decimals > max_decimals))
        return "decimals takes 0 to " + std::to_string(max_decimals);
    return {};
}

double scaled(const Scale& scale, double raw) {
    // Without an offset a negative zero stays one (-0 + 0 is +0).
    const double product = raw * scale.factor;
    return scale.offset == 0 ? product : product + scale.offset;
}

std::string scaled_text(const Scale& scale, Format format, const Shown& raw) {
    if (!scales(format) || !raw.number)
        return raw.text;
    if (unit_factor(scale) && !scale.decimals)
        return raw.text + unit_suffix(scale);
    return table_number(scale, format, *raw.number) + unit_suffix(scale);
}

std::string scaled_number_text(const Scale& scale, Format format, double scaled_value) {
    if (!scales(format))
        return number_text(format, scaled_value);
    if (scale.decimals)
        return fixed_text(scaled_value, *scale.decimals) + unit_suffix(scale);
    if (unit_factor(scale))
        return number_text(format, scaled_value) + unit_suffix(scale);
    if (!is_float(format))
        return general_text(scaled_value, integer_digits, false) + unit_suffix(scale);
    return auto_number(scale, format, raw_of(scale, scaled_value)) + unit_suffix(scale);
}

ScaledWrite unscale(const Scale& scale, Format format, WordOrder order, std::string_view typed) {
    if (!scales(format))
        return written(scale, format, order, parse(format, order, typed));
    std::string_view text = trimmed(typed);
    if (!scale.unit.empty() && text.size() >= scale.unit.size() &&
        text.substr(text.size() - scale.unit.size()) == scale.unit) {
        text = trimmed(text.substr(0, text.size() - scale.unit.size()));
    }
    if (text.empty())
        return refused(no_value);
    // The hex of a value is its raw bits, as the table's Hex column shows them.
    if (starts_with_hex_prefix(text))
        return written(scale, format, order, parse(format, order, text));
    if (is_float(format))
        return unscale_float(scale, format, order, text);
    return unscale_integer(scale, format, order, text);
}

}  // namespace korvane::values
