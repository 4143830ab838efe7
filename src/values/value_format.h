#pragma once
// What a block of registers means: the formats a value is shown in (16-bit,
// 32- and 64-bit integers, floats, ASCII), the order its bytes stand in across
// its registers, and both directions: registers to text for the table, text to
// registers for a write. Plain C++, no Qt and nothing of the engine; the
// window, the chart and the recording use it.
//
// An order is two independent choices, written as the letters of 0x11223344
// (A = 0x11 ... D = 0x44) in the order the registers carry them: whether the
// registers stand in reverse (CDAB), whether each register's two bytes are
// swapped (BADC), both (DCBA) or neither (ABCD, the Modbus order). A 64-bit
// value extends the same way (ABCDEFGH, GHEFCDAB, BADCFEHG, HGFEDCBA).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::values {

enum class Format {
    unsigned16,
    signed16,
    binary16,
    int32,
    uint32,
    float32,
    int64,
    uint64,
    float64,
    ascii,
};

enum class WordOrder { abcd, cdab, badc, dcba };

// In the selectors' order; the first of each is the default.
inline constexpr std::array<Format, 10> all_formats{
    Format::unsigned16, Format::signed16, Format::binary16, Format::int32,   Format::uint32,
    Format::float32,    Format::int64,    Format::uint64,   Format::float64, Format::ascii};
inline constexpr std::array<WordOrder, 4> all_orders{WordOrder::abcd, WordOrder::cdab,
                                                     WordOrder::badc, WordOrder::dcba};

// "Unsigned", "Signed", "Binary", "Int32", "UInt32", "Float32", "Int64",
// "UInt64", "Float64", "ASCII": the selector's texts and the stored names.
std::string_view name_of(Format format);
// "ABCD", "CDAB", "BADC", "DCBA".
std::string_view name_of(WordOrder order);
// By exact name; none for a name this version does not know.
std::optional<Format> format_named(std::string_view name);
std::optional<WordOrder> order_named(std::string_view name);

// How many registers one value takes: 1 (the 16-bit formats and ASCII), 2 or 4.
std::size_t registers_of(Format format);
// Whether the order means anything for the format: the multi-register formats
// and ASCII (where only the byte swap of each register counts).
bool uses_order(Format format);
// The tool tip of an order's entry: which register holds which bytes of
// 0x11223344, and of 0x1122334455667788 for the 64-bit formats.
std::string order_example(WordOrder order);

// One value as the table shows it.
struct Shown {
    std::string text;  // the formatted value: "400.0", "-5", "0000000000000101", "KO"
    std::string hex;   // the whole value: "0x43C80000", "0xFFFB"; ASCII: its register
    // The value as a number, for the chart: every format but ASCII.
    std::optional<double> number;
    bool operator==(const Shown&) const = default;
};

// One value from its registers as they came off the wire, registers_of(format)
// of them. Unsigned, Signed and Binary render exactly as before the wide
// formats came: "65535" / "-1" / "1111111111111111" with "0xFFFF". Integers in
// decimal; floats as the shortest text that reads back to the same value,
// with ".0" after a whole number ("400.0", "1e+20", "-0.0"), and "NaN",
// "Infinity", "-Infinity" by name; ASCII as its two characters, high byte
// first (low byte first under BADC and DCBA), a byte that is not printable
// ASCII shown as ".".
Shown show(Format format, WordOrder order, std::span<const std::uint16_t> registers);

// A value's `number` (the chart's, which has only numbers) as the format
// shows it: integers in decimal, Binary in its 16 digits, floats as show()
// writes them; a number between two a format can hold (a bucket's last, a
// zoom's interpolation) shows as the nearest it holds. A 64-bit integer past
// 2^53, which a double holds only roughly, reads in exponent notation
// ("7.262385979038285e+16").
// Empty for ASCII.
std::string number_text(Format format, double number);

// A block's values from its start: each covers registers_of(format) registers;
// one that the block's end cuts short has no value, only its registers.
struct BlockValue {
    std::size_t first = 0;       // offset of its first register in the block
    std::size_t registers = 0;   // how many of the block's registers it covers
    std::optional<Shown> shown;  // none when the block ends inside it
    bool operator==(const BlockValue&) const = default;
};
std::vector<BlockValue> split_block(Format format, WordOrder order,
                                    std::span<const std::uint16_t> registers);

// One register alone as hex: "0x0000" to "0xFFFF".
std::string register_hex(std::uint16_t value);

// The most registers one Write Multiple Registers (0x10) may carry (MODBUS
// Application Protocol V1.1b3, 6.12): the longest ASCII text is twice as many
// characters.
inline constexpr std::size_t max_written_registers = 123;

// A value typed for a write, in the format: the registers it is written as,
// in wire order from the Write Address on, or why the text is no value of
// the format (then `registers` is empty and nothing may be sent).
struct Parsed {
    std::vector<std::uint16_t> registers;
    // The value as the format shows it ("400.0" for "4e2"), for the status texts.
    std::string shown;
    // Empty when the text is a value; else a sentence for the user that says
    // what the format takes, for example "Unsigned takes 0 to 65535".
    std::string error;
    bool ok() const { return error.empty(); }
};
// Integers: decimal with an optional sign, or hexadecimal with 0x (the value's
// bits, up to the format's width: 0xFFFF under Signed is -1); blanks around
// the text are ignored. Binary: 1 to 16 binary digits. Floats: decimal or
// exponent notation, "nan", "inf", "infinity" (any case, with a sign); a
// number past the format's largest is refused, one too small for it becomes
// its nearest value. ASCII: 1 to 2 * max_written_registers printable ASCII
// characters, two a register, the last padded with 0x00.
Parsed parse(Format format, WordOrder order, std::string_view text);

}  // namespace korvane::values
