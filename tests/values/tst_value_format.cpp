// The value formats both ways, against vectors worked out by hand from the
// IEEE 754 and two's complement bytes: each value's registers as a slave sends
// them in every word order, the text the table shows, and the registers a
// write sends for the same text.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doctest_support.h"
#include "values/value_format.h"

using namespace korvane::values;
using korvane::test::for_each_row;

namespace {

using Registers = std::vector<std::uint16_t>;

// "43C8 0000": registers as hex, as a frame carries them.
Registers registers(std::string_view hex) {
    // Groups are split on blanks alone, and extra blanks around them are skipped, so a column cut
    // out of a per_order table can be passed with its padding. "43C8 0000" gives {0x43C8, 0x0000};
    // a text that is empty or all blanks gives no registers.
    Registers wire;
    std::size_t at = 0;
    // Once nothing but blanks is left the search finds nothing and the loop stops. That covers the
    // empty text too, where at is 0 and already equals the size.
    while ((at = hex.find_first_not_of(' ', at)) != std::string_view::npos) {
        // For the last group find gives npos, the largest size_t, and min turns that into the end
        // of the text. In "43C8 0000" the first group runs from 0 to 4 and the second from 5 to 9.
        const std::size_t end = std::min(hex.find(' ', at), hex.size());
        // stoul throws when it can read no hexadecimal number at all, so a badly mistyped table
        // ends the test with an exception. The cast keeps the low 16 bits, so a group has to stay
        // within four digits to arrive as written.
        wire.push_back(
            std::uint16_t(std::stoul(std::string(hex.substr(at, end - at)), nullptr, 16)));
        at = end;
    }
    return wire;
}

// "43C8 0000 | 0000 43C8 | C843 0000 | 0000 C843": a value's registers under
// ABCD, CDAB, BADC and DCBA, in all_orders' order.
using PerOrder = std::array<Registers, 4>;
PerOrder per_order(std::string_view table) {
    // The four slots start out empty. A table with fewer columns leaves the later orders without
    // registers, which the size check in the first test case catches; anything after the fourth
    // column is not read.
    PerOrder wire;
    for (Registers& registers_of_order : wire) {
        // The fourth column has no bar after it, so find gives npos and min makes the column run
        // to the end of the table.
        const std::size_t bar = std::min(table.find('|'), table.size());
        registers_of_order = registers(table.substr(0, bar));
        // One character more than the column goes, to take the bar with it. After the last column
        // bar is the table's size, and removing size + 1 characters from a string_view would be
        // undefined, hence the min.
        table.remove_prefix(std::min(bar + 1, table.size()));
    }
    return wire;
}

// The test's own labels, so that a fault in name_of cannot merge two rows.
const char* label(WordOrder order) {
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // here when an order is added.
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
    // Reached only by a value that is none of the four enumerators; it also gives the function a
    // return on that path.
    return "?";
}

// The order's letters written out for 32 and 64 bits: which byte of the
// value, A the most significant, each byte on the wire is.
struct Letters {
    WordOrder order;
    // The number of letters decides how far wire_by_letters shifts, so this string goes with a
    // two-register value and the eight letters below with a four-register one.
    const char* of_32_bits;
    const char* of_64_bits;
};
// CDAB reverses the registers and keeps the bytes inside each, BADC keeps the registers and swaps
// the bytes inside each, and DCBA does both. For 0x1122334455667788, GHEFCDAB puts 7788 5566 3344
// 1122 on the wire, and BADCFEHG puts 2211 4433 6655 8877.
constexpr std::array<Letters, 4> letters{{
    {WordOrder::abcd, "ABCD", "ABCDEFGH"},
    {WordOrder::cdab, "CDAB", "GHEFCDAB"},
    {WordOrder::badc, "BADC", "BADCFEHG"},
    {WordOrder::dcba, "DCBA", "HGFEDCBA"},
}};

// A value's registers as the letters of its order place its bytes: the
// definition read straight off the order's name.
Registers wire_by_letters(const char* order_letters, std::uint64_t bits) {
    // Kept free of the functions under test on purpose of independence: the expected registers
    // come from the letters and plain shifts, so a mistake in show that parse undoes again still
    // shows up in the round trip.
    const std::string word(order_letters);
    std::vector<std::uint8_t> bytes;
    // A letter's distance from 'A' counts bytes down from the most significant one. In "CDAB" the
    // letter C has distance 2, so the shift is 8 * (4 - 1 - 2) = 8, and 0x11223344 gives 0x33
    // after the cast drops the higher bits.
    for (const char letter : word)
        bytes.push_back(std::uint8_t(bits >> (8 * (word.size() - 1 - (letter - 'A')))));
    Registers wire;
    // Two bytes make a register, the first on the wire being the high one, as Modbus sends it. The
    // loop reads bytes[i + 1], so the letters must be even in number, as all eight strings in the
    // table are.
    for (std::size_t i = 0; i < bytes.size(); i += 2)
        wire.push_back(std::uint16_t(bytes[i] << 8 | bytes[i + 1]));
    return wire;
}

std::string hex_of(std::uint64_t bits, int digits) {
    // Sixteen digits, "0x" and the terminating NUL need 19 characters, so 24 hold the widest
    // value.
    char text[24];
    // The star takes the width from digits and pads with zeros: 1 with 8 digits gives 0x00000001.
    // The width is a minimum and cuts nothing off. The cast makes the argument match %llX on
    // platforms where uint64_t is unsigned long.
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(bits));
    return text;
}

}  // namespace

// One row a value, with its registers worked out by hand under each order:
// distinct bytes in most rows, so that a wrong permutation cannot pass.
struct Vector {
    std::string name;
    Format format;
    // What show must give, and what parse must both accept and give back as its shown text. Floats
    // are written with the fewest digits that read back to the same bits, so 0x3EAAAAAB is
    // 0.33333334, and a whole number keeps its ".0".
    std::string text;
    // The value's bits with the most significant first, whatever the word order: 400.0 is
    // 0x43C80000 even when the wire carries 0000 C843. It is compared as text, so the zero padding
    // and upper case count.
    std::string hex;
    std::string wire;  // per_order
    // NaN with a payload or a sign shows as "NaN", which writes the plain one.
    bool parses_back = true;
};

// The table is built on the first call and shared by the show test and the parse test, so a row
// added here is checked in both directions. A row needs four columns in wire, each with as many
// registers as its format takes; one-register formats repeat the same register four times.
const std::vector<Vector>& vectors() {
    static const std::vector<Vector> rows{
        // The table's rows before the wide formats: the order changes nothing.
        {"Unsigned 0", Format::unsigned16, "0", "0x0000", "0000 | 0000 | 0000 | 0000"},
        {"Unsigned 1", Format::unsigned16, "1", "0x0001", "0001 | 0001 | 0001 | 0001"},
        {"Unsigned 32767", Format::unsigned16, "32767", "0x7FFF", "7FFF | 7FFF | 7FFF | 7FFF"},
        {"Unsigned 32768", Format::unsigned16, "32768", "0x8000", "8000 | 8000 | 8000 | 8000"},
        {"Unsigned 65535", Format::unsigned16, "65535", "0xFFFF", "FFFF | FFFF | FFFF | FFFF"},
        {"Unsigned 0x1234 keeps its bytes", Format::unsigned16, "4660", "0x1234",
         "1234 | 1234 | 1234 | 1234"},
        {"Signed 0", Format::signed16, "0", "0x0000", "0000 | 0000 | 0000 | 0000"},
        {"Signed 1", Format::signed16, "1", "0x0001", "0001 | 0001 | 0001 | 0001"},
        {"Signed 32767", Format::signed16, "32767", "0x7FFF", "7FFF | 7FFF | 7FFF | 7FFF"},
        {"Signed 32768", Format::signed16, "-32768", "0x8000", "8000 | 8000 | 8000 | 8000"},
        {"Signed 65535", Format::signed16, "-1", "0xFFFF", "FFFF | FFFF | FFFF | FFFF"},
        {"Signed 0xBEEF", Format::signed16, "-16657", "0xBEEF", "BEEF | BEEF | BEEF | BEEF"},
        {"Binary 0", Format::binary16, "0000000000000000", "0x0000", "0000 | 0000 | 0000 | 0000"},
        {"Binary 1", Format::binary16, "0000000000000001", "0x0001", "0001 | 0001 | 0001 | 0001"},
        {"Binary 32767", Format::binary16, "0111111111111111", "0x7FFF",
         "7FFF | 7FFF | 7FFF | 7FFF"},
        {"Binary 32768", Format::binary16, "1000000000000000", "0x8000",
         "8000 | 8000 | 8000 | 8000"},
        {"Binary 65535", Format::binary16, "1111111111111111", "0xFFFF",
         "FFFF | FFFF | FFFF | FFFF"},
        {"Binary 0x1234", Format::binary16, "0001001000110100", "0x1234",
         "1234 | 1234 | 1234 | 1234"},

        // 32-bit integers.
        {"Int32 0x11223344", Format::int32, "287454020", "0x11223344",
         "1122 3344 | 3344 1122 | 2211 4433 | 4433 2211"},
        {"Int32 0xFEDCBA98", Format::int32, "-19088744", "0xFEDCBA98",
         "FEDC BA98 | BA98 FEDC | DCFE 98BA | 98BA DCFE"},
        {"Int32 minimum", Format::int32, "-2147483648", "0x80000000",
         "8000 0000 | 0000 8000 | 0080 0000 | 0000 0080"},
        {"Int32 maximum", Format::int32, "2147483647", "0x7FFFFFFF",
         "7FFF FFFF | FFFF 7FFF | FF7F FFFF | FFFF FF7F"},
        {"Int32 -1", Format::int32, "-1", "0xFFFFFFFF",
         "FFFF FFFF | FFFF FFFF | FFFF FFFF | FFFF FFFF"},
        {"Int32 0", Format::int32, "0", "0x00000000",
         "0000 0000 | 0000 0000 | 0000 0000 | 0000 0000"},
        {"UInt32 0xFEDCBA98", Format::uint32, "4275878552", "0xFEDCBA98",
         "FEDC BA98 | BA98 FEDC | DCFE 98BA | 98BA DCFE"},
        {"UInt32 0x11223344", Format::uint32, "287454020", "0x11223344",
         "1122 3344 | 3344 1122 | 2211 4433 | 4433 2211"},
        {"UInt32 maximum", Format::uint32, "4294967295", "0xFFFFFFFF",
         "FFFF FFFF | FFFF FFFF | FFFF FFFF | FFFF FFFF"},
        {"UInt32 0", Format::uint32, "0", "0x00000000",
         "0000 0000 | 0000 0000 | 0000 0000 | 0000 0000"},

        // Float32: 400.0 is 0x43C80000, pi 0x40490FDB.
        {"Float32 400", Format::float32, "400.0", "0x43C80000",
         "43C8 0000 | 0000 43C8 | C843 0000 | 0000 C843"},
        {"Float32 pi", Format::float32, "3.1415927", "0x40490FDB",
         "4049 0FDB | 0FDB 4049 | 4940 DB0F | DB0F 4940"},
        {"Float32 -1.5", Format::float32, "-1.5", "0xBFC00000",
         "BFC0 0000 | 0000 BFC0 | C0BF 0000 | 0000 C0BF"},
        {"Float32 0.1", Format::float32, "0.1", "0x3DCCCCCD",
         "3DCC CCCD | CCCD 3DCC | CC3D CDCC | CDCC CC3D"},
        {"Float32 1/3", Format::float32, "0.33333334", "0x3EAAAAAB",
         "3EAA AAAB | AAAB 3EAA | AA3E ABAA | ABAA AA3E"},
        {"Float32 1e20", Format::float32, "1e+20", "0x60AD78EC",
         "60AD 78EC | 78EC 60AD | AD60 EC78 | EC78 AD60"},
        {"Float32 0", Format::float32, "0.0", "0x00000000",
         "0000 0000 | 0000 0000 | 0000 0000 | 0000 0000"},
        {"Float32 -0", Format::float32, "-0.0", "0x80000000",
         "8000 0000 | 0000 8000 | 0080 0000 | 0000 0080"},
        {"Float32 FLT_MAX", Format::float32, "3.4028235e+38", "0x7F7FFFFF",
         "7F7F FFFF | FFFF 7F7F | 7F7F FFFF | FFFF 7F7F"},
        {"Float32 lowest", Format::float32, "-3.4028235e+38", "0xFF7FFFFF",
         "FF7F FFFF | FFFF FF7F | 7FFF FFFF | FFFF 7FFF"},
        {"Float32 smallest subnormal", Format::float32, "1e-45", "0x00000001",
         "0000 0001 | 0001 0000 | 0000 0100 | 0100 0000"},
        {"Float32 largest subnormal", Format::float32, "1.1754942e-38", "0x007FFFFF",
         "007F FFFF | FFFF 007F | 7F00 FFFF | FFFF 7F00"},
        {"Float32 FLT_MIN", Format::float32, "1.1754944e-38", "0x00800000",
         "0080 0000 | 0000 0080 | 8000 0000 | 0000 8000"},
        {"Float32 +inf", Format::float32, "Infinity", "0x7F800000",
         "7F80 0000 | 0000 7F80 | 807F 0000 | 0000 807F"},
        {"Float32 -inf", Format::float32, "-Infinity", "0xFF800000",
         "FF80 0000 | 0000 FF80 | 80FF 0000 | 0000 80FF"},
        {"Float32 quiet NaN", Format::float32, "NaN", "0x7FC00000",
         "7FC0 0000 | 0000 7FC0 | C07F 0000 | 0000 C07F"},
        {"Float32 negative NaN with payload", Format::float32, "NaN", "0xFFC00001",
         "FFC0 0001 | 0001 FFC0 | C0FF 0100 | 0100 C0FF", false},
        {"Float32 signalling NaN", Format::float32, "NaN", "0x7F800001",
         "7F80 0001 | 0001 7F80 | 807F 0100 | 0100 807F", false},

        // 64-bit integers.
        {"Int64 0x1122334455667788", Format::int64, "1234605616436508552", "0x1122334455667788",
         "1122 3344 5566 7788 | 7788 5566 3344 1122 | 2211 4433 6655 8877 | 8877 6655 4433 2211"},
        {"Int64 0x8877665544332211", Format::int64, "-8613303245920329199", "0x8877665544332211",
         "8877 6655 4433 2211 | 2211 4433 6655 8877 | 7788 5566 3344 1122 | 1122 3344 5566 7788"},
        {"Int64 minimum", Format::int64, "-9223372036854775808", "0x8000000000000000",
         "8000 0000 0000 0000 | 0000 0000 0000 8000 | 0080 0000 0000 0000 | 0000 0000 0000 0080"},
        {"Int64 maximum", Format::int64, "9223372036854775807", "0x7FFFFFFFFFFFFFFF",
         "7FFF FFFF FFFF FFFF | FFFF FFFF FFFF 7FFF | FF7F FFFF FFFF FFFF | FFFF FFFF FFFF FF7F"},
        {"Int64 -1", Format::int64, "-1", "0xFFFFFFFFFFFFFFFF",
         "FFFF FFFF FFFF FFFF | FFFF FFFF FFFF FFFF | FFFF FFFF FFFF FFFF | FFFF FFFF FFFF FFFF"},
        {"UInt64 0x8877665544332211", Format::uint64, "9833440827789222417", "0x8877665544332211",
         "8877 6655 4433 2211 | 2211 4433 6655 8877 | 7788 5566 3344 1122 | 1122 3344 5566 7788"},
        {"UInt64 maximum", Format::uint64, "18446744073709551615", "0xFFFFFFFFFFFFFFFF",
         "FFFF FFFF FFFF FFFF | FFFF FFFF FFFF FFFF | FFFF FFFF FFFF FFFF | FFFF FFFF FFFF FFFF"},
        {"UInt64 0", Format::uint64, "0", "0x0000000000000000",
         "0000 0000 0000 0000 | 0000 0000 0000 0000 | 0000 0000 0000 0000 | 0000 0000 0000 0000"},

        // Float64: 400.0 is 0x4079000000000000, pi 0x400921FB54442D18.
        {"Float64 400", Format::float64, "400.0", "0x4079000000000000",
         "4079 0000 0000 0000 | 0000 0000 0000 4079 | 7940 0000 0000 0000 | 0000 0000 0000 7940"},
        {"Float64 pi", Format::float64, "3.141592653589793", "0x400921FB54442D18",
         "4009 21FB 5444 2D18 | 2D18 5444 21FB 4009 | 0940 FB21 4454 182D | 182D 4454 FB21 0940"},
        {"Float64 0.1", Format::float64, "0.1", "0x3FB999999999999A",
         "3FB9 9999 9999 999A | 999A 9999 9999 3FB9 | B93F 9999 9999 9A99 | 9A99 9999 9999 B93F"},
        {"Float64 1/3", Format::float64, "0.3333333333333333", "0x3FD5555555555555",
         "3FD5 5555 5555 5555 | 5555 5555 5555 3FD5 | D53F 5555 5555 5555 | 5555 5555 5555 D53F"},
        {"Float64 1e20", Format::float64, "1e+20", "0x4415AF1D78B58C40",
         "4415 AF1D 78B5 8C40 | 8C40 78B5 AF1D 4415 | 1544 1DAF B578 408C | 408C B578 1DAF 1544"},
        {"Float64 -0", Format::float64, "-0.0", "0x8000000000000000",
         "8000 0000 0000 0000 | 0000 0000 0000 8000 | 0080 0000 0000 0000 | 0000 0000 0000 0080"},
        {"Float64 smallest subnormal", Format::float64, "5e-324", "0x0000000000000001",
         "0000 0000 0000 0001 | 0001 0000 0000 0000 | 0000 0000 0000 0100 | 0100 0000 0000 0000"},
        {"Float64 largest subnormal", Format::float64, "2.225073858507201e-308",
         "0x000FFFFFFFFFFFFF",
         "000F FFFF FFFF FFFF | FFFF FFFF FFFF 000F | 0F00 FFFF FFFF FFFF | FFFF FFFF FFFF 0F00"},
        {"Float64 DBL_MAX", Format::float64, "1.7976931348623157e+308", "0x7FEFFFFFFFFFFFFF",
         "7FEF FFFF FFFF FFFF | FFFF FFFF FFFF 7FEF | EF7F FFFF FFFF FFFF | FFFF FFFF FFFF EF7F"},
        {"Float64 lowest", Format::float64, "-1.7976931348623157e+308", "0xFFEFFFFFFFFFFFFF",
         "FFEF FFFF FFFF FFFF | FFFF FFFF FFFF FFEF | EFFF FFFF FFFF FFFF | FFFF FFFF FFFF EFFF"},
        {"Float64 +inf", Format::float64, "Infinity", "0x7FF0000000000000",
         "7FF0 0000 0000 0000 | 0000 0000 0000 7FF0 | F07F 0000 0000 0000 | 0000 0000 0000 F07F"},
        {"Float64 -inf", Format::float64, "-Infinity", "0xFFF0000000000000",
         "FFF0 0000 0000 0000 | 0000 0000 0000 FFF0 | F0FF 0000 0000 0000 | 0000 0000 0000 F0FF"},
        {"Float64 quiet NaN", Format::float64, "NaN", "0x7FF8000000000000",
         "7FF8 0000 0000 0000 | 0000 0000 0000 7FF8 | F87F 0000 0000 0000 | 0000 0000 0000 F87F"},
        {"Float64 negative NaN with payload", Format::float64, "NaN", "0xFFF8000000000001",
         "FFF8 0000 0000 0001 | 0001 0000 0000 FFF8 | F8FF 0000 0000 0100 | 0100 0000 0000 F8FF",
         false},
    };
    return rows;
}

TEST_CASE("show: each value from its registers in every order") {
    for_each_row(vectors(), [](const Vector& row) {
        // The index below ties two tables together: column i of the row belongs to all_orders[i].
        // Reordering all_orders without the columns would make rows with distinct bytes fail.
        const PerOrder wire = per_order(row.wire);
        for (std::size_t i = 0; i < all_orders.size(); ++i) {
            // for_each_row reports the row, while the capture adds the order, without which a
            // failure could come from any of the four passes.
            CAPTURE(label(all_orders[i]));
            // This checks the table before the code. With too few registers show gives a default
            // Shown, and the checks after it would then fail for a reason that lies in the row.
            REQUIRE(wire[i].size() == registers_of(row.format));
            const Shown shown = show(row.format, all_orders[i], wire[i]);
            // The same text is expected from all four columns. For Int32, both FEDC BA98 under
            // ABCD and 98BA DCFE under DCBA must show as -19088744, since 0xFEDCBA98 less 2^32 is
            // that number.
            CHECK(shown.text == row.text);
            CHECK(shown.hex == row.hex);
            // Infinities and NaN count as numbers here too; having no number is kept for ASCII and
            // for values with registers missing.
            CHECK(shown.number.has_value());
        }
    });
}

TEST_CASE("parse: the text gives the registers a write sends, in every order") {
    for_each_row(vectors(), [](const Vector& row) {
        // The text has lost the sign and payload. "NaN" writes 7FC0 0000, while the row for
        // 0xFFC00001 came from FFC0 0001, so comparing registers could not succeed.
        if (!row.parses_back)
            return;
        const PerOrder wire = per_order(row.wire);
        for (std::size_t i = 0; i < all_orders.size(); ++i) {
            CAPTURE(label(all_orders[i]));
            const Parsed parsed = parse(row.format, all_orders[i], row.text);
            // The error is compared before the registers, so that a refusal prints its sentence
            // beside the registers that differ.
            CHECK(parsed.error == "");
            CHECK(parsed.registers == wire[i]);
            // The text a parse reports must be the one show gives for the same registers, so that
            // a table cell does not change its look between writing a value and reading it back.
            CHECK(parsed.shown == row.text);
            // Integers also take their bits in hexadecimal.
            if (row.format != Format::binary16 && row.format != Format::float32 &&
                row.format != Format::float64) {
                // The hexadecimal text stands for the value's bits and not for the wire, so the
                // word order applies to it as well: 0x11223344 under CDAB sends 3344 1122. For
                // signed formats it sets the sign bit directly, which makes 0xFEDCBA98 read as
                // -19088744.
                const Parsed from_hex = parse(row.format, all_orders[i], row.hex);
                CHECK(from_hex.error == "");
                CHECK(from_hex.registers == wire[i]);
                CHECK(from_hex.shown == row.text);
            }
        }
    });
}

TEST_CASE("show: the value as a number for the chart") {
    struct Row {
        std::string name;
        Format format;
        WordOrder order;
        std::string wire;
        // Compared exactly, with no tolerance. A Float32 is widened without rounding, so pi is
        // expected as 3.1415927410125732, the value of 0x40490FDB, and not as the 3.1415927 its
        // text shows.
        double number;
    };
    const std::vector<Row> rows{
        {"Unsigned 65535", Format::unsigned16, WordOrder::abcd, "FFFF", 65535.0},
        {"Signed 65535", Format::signed16, WordOrder::abcd, "FFFF", -1.0},
        {"Binary 5", Format::binary16, WordOrder::abcd, "0005", 5.0},
        {"Int32 CDAB", Format::int32, WordOrder::cdab, "BA98 FEDC", -19088744.0},
        {"UInt32 maximum", Format::uint32, WordOrder::abcd, "FFFF FFFF", 4294967295.0},
        {"Float32 BADC 400", Format::float32, WordOrder::badc, "C843 0000", 400.0},
        {"Float32 pi", Format::float32, WordOrder::abcd, "4049 0FDB", 3.1415927410125732},
        {"Float32 -inf", Format::float32, WordOrder::abcd, "FF80 0000", -INFINITY},
        {"Int64 minimum", Format::int64, WordOrder::abcd, "8000 0000 0000 0000",
         -9223372036854775808.0},
        // 2^64 - 1 rounds to 2^64 as a double.
        {"UInt64 maximum", Format::uint64, WordOrder::abcd, "FFFF FFFF FFFF FFFF",
         18446744073709551616.0},
        {"Float64 DCBA pi", Format::float64, WordOrder::dcba, "182D 4454 FB21 0940",
         3.141592653589793},
    };
    // Each row has one order, as the test of show above already covers all four; here the
    // conversion to double is the point.
    for_each_row(rows, [](const Row& row) {
        const Shown shown = show(row.format, row.order, registers(row.wire));
        // The next line dereferences the optional, so a missing number has to stop the test first.
        REQUIRE(shown.number.has_value());
        CHECK(*shown.number == row.number);
    });
    // These two cannot be rows of the table: 0.0 == -0.0 is true, so a lost sign would pass, and
    // NaN is not equal to itself, so a correct result would fail. signbit and isnan tell them
    // apart.
    SUBCASE("signed zero and NaN stay what they are") {
        const auto negative_zero = show(Format::float32, WordOrder::abcd, Registers{0x8000, 0});
        REQUIRE(negative_zero.number.has_value());
        // This holds for either zero; the signbit check after it is what proves that the 0x8000 in
        // the first register came through.
        CHECK(*negative_zero.number == 0.0);
        CHECK(std::signbit(*negative_zero.number));
        const auto nan = show(Format::float64, WordOrder::abcd, Registers{0x7FF8, 0, 0, 0});
        REQUIRE(nan.number.has_value());
        CHECK(std::isnan(*nan.number));
    }
    SUBCASE("ASCII is no number") {
        CHECK_FALSE(show(Format::ascii, WordOrder::abcd, Registers{0x4B4F}).number.has_value());
    }
}

// Every value shown reads back to the same registers, under every order.
// The registers come from the order's letters, apart from the code under test.
TEST_CASE("round trip: show, parse, show") {
    struct Row {
        std::string name;
        Format format;
        // The bits of each value, right-aligned in 64 bits. A format of one or two registers uses
        // the low 16 or 32 of them, and anything above would not reach the wire.
        std::vector<std::uint64_t> values;
    };
    // 0x7FFF and 0x8000 lie on either side of the sign bit. 0x1234 and 0xBEEF have two different
    // bytes, so they would reveal a swap in formats that are meant to ignore the order.
    const std::vector<std::uint64_t> integers_16{0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x1234, 0xBEEF};
    // Signed and unsigned formats share these lists, so the same bits run as -1 in Int32 and as
    // 4294967295 in UInt32.
    const std::vector<std::uint64_t> integers_32{0,          1,          0x7FFFFFFF, 0x80000000,
                                                 0xFFFFFFFF, 0x11223344, 0xFEDCBA98, 0x43C80000};
    // The last value has one half all zeros and the other all ones, so a sign extension or an
    // overlap while the registers are joined would spill into the upper half and change the text.
    const std::vector<std::uint64_t> integers_64{0,
                                                 1,
                                                 0x7FFFFFFFFFFFFFFF,
                                                 0x8000000000000000,
                                                 0xFFFFFFFFFFFFFFFF,
                                                 0x1122334455667788,
                                                 0x8877665544332211,
                                                 0x00000000FFFFFFFF};
    // Floats: every class, but only the NaN that "NaN" writes.
    const std::vector<std::uint64_t> floats_32{
        0x00000000, 0x80000000, 0x3F800000, 0x43C80000, 0x40490FDB, 0x3DCCCCCD,
        0x3EAAAAAB, 0x60AD78EC, 0x7F7FFFFF, 0xFF7FFFFF, 0x00000001, 0x80000001,
        0x007FFFFF, 0x00800000, 0x7F800000, 0xFF800000, 0x7FC00000, 0x4B000001,
        0x4CBEBC20, 0x1E3CE508, 0x11223344, 0x88776655};
    // Both zeros, both ends of the subnormals, the smallest normal, the largest finite values and
    // the infinities are here. 0x4330000000000001 is 2^52 + 1 = 4503599627370497, where
    // neighbouring doubles are 1 apart, so losing its last digit would change the bits.
    const std::vector<std::uint64_t> floats_64{
        0x0000000000000000, 0x8000000000000000, 0x3FF0000000000000, 0x4079000000000000,
        0x400921FB54442D18, 0x3FB999999999999A, 0x3FD5555555555555, 0x4415AF1D78B58C40,
        0x7FEFFFFFFFFFFFFF, 0xFFEFFFFFFFFFFFFF, 0x0000000000000001, 0x8000000000000001,
        0x000FFFFFFFFFFFFF, 0x0010000000000000, 0x7FF0000000000000, 0xFFF0000000000000,
        0x7FF8000000000000, 0x4330000000000001, 0x1122334455667788, 0x8877665544332211};
    const std::vector<Row> rows{
        {"Unsigned", Format::unsigned16, integers_16}, {"Signed", Format::signed16, integers_16},
        {"Binary", Format::binary16, integers_16},     {"Int32", Format::int32, integers_32},
        {"UInt32", Format::uint32, integers_32},       {"Float32", Format::float32, floats_32},
        {"Int64", Format::int64, integers_64},         {"UInt64", Format::uint64, integers_64},
        {"Float64", Format::float64, floats_64},
    };
    for_each_row(rows, [](const Row& row) {
        // The register count drives the rest of the loop: a register is four hexadecimal digits,
        // so 1, 2 and 4 registers give 4, 8 and 16 digits in hex_of, and it also picks the 32-bit
        // or the 64-bit letters.
        const std::size_t count = registers_of(row.format);
        for (const std::uint64_t bits : row.values) {
            for (const Letters& order : letters) {
                CAPTURE(label(order.order));
                CAPTURE(hex_of(bits, int(4 * count)));
                // A lone register goes out as it is under every order, as these three integer
                // formats do not use the order. ASCII, which has one register and does use it, is
                // not among the rows and is tested further down.
                const Registers wire =
                    count == 1
                        ? Registers{std::uint16_t(bits)}
                        : wire_by_letters(count == 2 ? order.of_32_bits : order.of_64_bits, bits);
                // The input is built by the letters alone, which makes the hex check an
                // independent proof that show put the bytes back in place. 0x43C80000 under BADC
                // arrives as C843 0000 and must show as 0x43C80000 again.
                const Shown shown = show(row.format, order.order, wire);
                CHECK(shown.hex == hex_of(bits, int(4 * count)));
                const Parsed parsed = parse(row.format, order.order, shown.text);
                CHECK(parsed.error == "");
                // Bit for bit and not merely the same number: -0.0 must come back as 0x80000000,
                // and a float whose text had a digit too few would land on its neighbour here.
                CHECK(parsed.registers == wire);
                CHECK(parsed.shown == shown.text);
                // Closes the circle from the registers parse made, not from the ones the test
                // built, so parse and show must agree with each other as well as with the letters.
                CHECK(show(row.format, order.order, parsed.registers).text == shown.text);
            }
        }
    });
}

TEST_CASE("parse: what each format takes") {
    struct Row {
        std::string name;
        Format format;
        WordOrder order;
        // As typed by a user, so it may differ from what is shown afterwards: blanks and tabs
        // around it, a plus sign, leading zeros, hexadecimal in either case, or an exponent.
        std::string text;
        std::string wire;
        // The text in the format's own form. " 42 " comes back as 42, "101" in Binary as
        // 0000000000000101, and "4e2" in Float32 as 400.0.
        std::string shown;
    };
    // Hexadecimal needs no leading zeros and sets bits, so 0xFFFF in Signed is -1. For floats the
    // order of steps matters: the text is rounded to the nearest value of the format, and a result
    // too small becomes a zero that keeps its sign. "-7e-46" is below half of 1e-45 and gives
    // 0x80000000, which CDAB sends as 0000 8000.
    const std::vector<Row> rows{
        {"Unsigned 0x10 is 16", Format::unsigned16, WordOrder::abcd, "0x10", "0010", "16"},
        {"Unsigned 0X1f", Format::unsigned16, WordOrder::abcd, "0X1f", "001F", "31"},
        {"Unsigned 0xFFFF", Format::unsigned16, WordOrder::abcd, "0xFFFF", "FFFF", "65535"},
        {"Unsigned 0x0 one digit", Format::unsigned16, WordOrder::abcd, "0x0", "0000", "0"},
        {"Signed 0xFFFF is -1", Format::signed16, WordOrder::abcd, "0xFFFF", "FFFF", "-1"},
        {"Signed 0x8000", Format::signed16, WordOrder::abcd, "0x8000", "8000", "-32768"},
        {"Signed -32768", Format::signed16, WordOrder::abcd, "-32768", "8000", "-32768"},
        {"Signed -1", Format::signed16, WordOrder::abcd, "-1", "FFFF", "-1"},
        {"Signed +7", Format::signed16, WordOrder::abcd, "+7", "0007", "7"},
        {"Unsigned blanks around", Format::unsigned16, WordOrder::abcd, " 42 ", "002A", "42"},
        {"Unsigned tabs around", Format::unsigned16, WordOrder::abcd, "\t42\t", "002A", "42"},
        {"Unsigned -0", Format::unsigned16, WordOrder::abcd, "-0", "0000", "0"},
        {"Unsigned under BADC keeps its bytes", Format::unsigned16, WordOrder::badc, "0x1234",
         "1234", "4660"},
        {"Int32 hex under CDAB", Format::int32, WordOrder::cdab, "0xFEDCBA98", "BA98 FEDC",
         "-19088744"},
        {"Int32 0x1", Format::int32, WordOrder::abcd, "0x1", "0000 0001", "1"},
        {"Int32 -2147483648", Format::int32, WordOrder::abcd, "-2147483648", "8000 0000",
         "-2147483648"},
        {"Int32 leading zeros", Format::int32, WordOrder::abcd, "000012", "0000 000C", "12"},
        {"UInt32 under DCBA", Format::uint32, WordOrder::dcba, "287454020", "4433 2211",
         "287454020"},
        {"Int64 -9223372036854775808", Format::int64, WordOrder::abcd, "-9223372036854775808",
         "8000 0000 0000 0000", "-9223372036854775808"},
        {"UInt64 0xFFFFFFFFFFFFFFFF", Format::uint64, WordOrder::abcd, "0xFFFFFFFFFFFFFFFF",
         "FFFF FFFF FFFF FFFF", "18446744073709551615"},
        {"Binary 101", Format::binary16, WordOrder::abcd, "101", "0005", "0000000000000101"},
        {"Binary 16 digits", Format::binary16, WordOrder::dcba, "1000000000000001", "8001",
         "1000000000000001"},
        {"Binary blanks around", Format::binary16, WordOrder::abcd, " 11 ", "0003",
         "0000000000000011"},
        {"Float32 4e2", Format::float32, WordOrder::abcd, "4e2", "43C8 0000", "400.0"},
        {"Float32 400", Format::float32, WordOrder::abcd, "400", "43C8 0000", "400.0"},
        {"Float32 4E+2 under DCBA", Format::float32, WordOrder::dcba, "4E+2", "0000 C843", "400.0"},
        {"Float32 +7", Format::float32, WordOrder::abcd, "+7", "40E0 0000", "7.0"},
        {"Float32 .5", Format::float32, WordOrder::abcd, ".5", "3F00 0000", "0.5"},
        {"Float32 5.", Format::float32, WordOrder::abcd, "5.", "40A0 0000", "5.0"},
        {"Float32 blanks around", Format::float32, WordOrder::abcd, "  -1.5\t", "BFC0 0000",
         "-1.5"},
        {"Float32 pi from more digits", Format::float32, WordOrder::abcd, "3.14159265358979",
         "4049 0FDB", "3.1415927"},
        {"Float32 -0", Format::float32, WordOrder::abcd, "-0", "8000 0000", "-0.0"},
        {"Float32 0 with a large exponent", Format::float32, WordOrder::abcd, "0e999999",
         "0000 0000", "0.0"},
        // FLT_MAX's own text reads back to it, though it is a little above it.
        {"Float32 3.4028235e+38", Format::float32, WordOrder::abcd, "3.4028235e+38", "7F7F FFFF",
         "3.4028235e+38"},
        // Just below FLT_MAX plus half a step (3.40282356779...e38) still rounds to it.
        {"Float32 3.40282356e38", Format::float32, WordOrder::abcd, "3.40282356e38", "7F7F FFFF",
         "3.4028235e+38"},
        {"Float32 -3.4028235e+38", Format::float32, WordOrder::abcd, "-3.4028235e+38", "FF7F FFFF",
         "-3.4028235e+38"},
        // Too small for a float: the nearest, with its sign.
        {"Float32 1e-50 is 0", Format::float32, WordOrder::abcd, "1e-50", "0000 0000", "0.0"},
        {"Float32 -1e-50 is -0", Format::float32, WordOrder::abcd, "-1e-50", "8000 0000", "-0.0"},
        {"Float32 0.0...01 is 0", Format::float32, WordOrder::abcd,
         "0.000000000000000000000000000000000000000000000000001", "0000 0000", "0.0"},
        {"Float32 many digits and a negative exponent", Format::float32, WordOrder::abcd,
         "100000000000000000000e-70", "0000 0000", "0.0"},
        {"Float32 huge negative exponent", Format::float32, WordOrder::abcd,
         "1e-99999999999999999999", "0000 0000", "0.0"},
        {"Float32 1e-45 is the smallest subnormal", Format::float32, WordOrder::abcd, "1e-45",
         "0000 0001", "1e-45"},
        // Half the smallest subnormal is 7.006e-46: above it rounds up, below to 0.
        {"Float32 7.1e-46 rounds up", Format::float32, WordOrder::abcd, "7.1e-46", "0000 0001",
         "1e-45"},
        {"Float32 7e-46 rounds to 0", Format::float32, WordOrder::abcd, "7e-46", "0000 0000",
         "0.0"},
        {"Float32 -7e-46 rounds to -0", Format::float32, WordOrder::cdab, "-7e-46", "0000 8000",
         "-0.0"},
        {"Float32 nan", Format::float32, WordOrder::abcd, "nan", "7FC0 0000", "NaN"},
        {"Float32 NAN", Format::float32, WordOrder::abcd, "NAN", "7FC0 0000", "NaN"},
        {"Float32 -nan", Format::float32, WordOrder::abcd, "-nan", "FFC0 0000", "NaN"},
        {"Float32 inf", Format::float32, WordOrder::abcd, "inf", "7F80 0000", "Infinity"},
        {"Float32 +Infinity", Format::float32, WordOrder::abcd, "+Infinity", "7F80 0000",
         "Infinity"},
        {"Float32 -INF under BADC", Format::float32, WordOrder::badc, "-INF", "80FF 0000",
         "-Infinity"},
        {"Float64 1e-400 is 0", Format::float64, WordOrder::abcd, "1e-400", "0000 0000 0000 0000",
         "0.0"},
        {"Float64 -1e-400 is -0", Format::float64, WordOrder::abcd, "-1e-400",
         "8000 0000 0000 0000", "-0.0"},
        {"Float64 5e-324", Format::float64, WordOrder::abcd, "5e-324", "0000 0000 0000 0001",
         "5e-324"},
        // Half the smallest subnormal is 2.47e-324.
        {"Float64 2.5e-324 rounds up", Format::float64, WordOrder::abcd, "2.5e-324",
         "0000 0000 0000 0001", "5e-324"},
        {"Float64 2.4e-324 rounds to 0", Format::float64, WordOrder::abcd, "2.4e-324",
         "0000 0000 0000 0000", "0.0"},
        {"Float64 1e-50 is no underflow", Format::float64, WordOrder::abcd, "1e-50",
         "358D EE7A 4AD4 B81F", "1e-50"},
        {"Float64 1.7976931348623157e308", Format::float64, WordOrder::abcd,
         "1.7976931348623157e308", "7FEF FFFF FFFF FFFF", "1.7976931348623157e+308"},
        {"Float64 1e300 under CDAB", Format::float64, WordOrder::cdab, "1e300",
         "759C 8800 E43C 7E37", "1e+300"},
        {"Float64 -Infinity", Format::float64, WordOrder::abcd, "-infinity", "FFF0 0000 0000 0000",
         "-Infinity"},
    };
    for_each_row(rows, [](const Row& row) {
        const Parsed parsed = parse(row.format, row.order, row.text);
        // ok and error are checked separately, because callers may look at either one and the two
        // must agree.
        CHECK(parsed.ok());
        CHECK(parsed.error == "");
        // The expected registers are written in the row's own order, so "-INF" under BADC is 80FF
        // 0000 where ABCD would have FF80 0000.
        CHECK(parsed.registers == registers(row.wire));
        CHECK(parsed.shown == row.shown);
    });
}

TEST_CASE("parse: refused, with a sentence that says what the format takes") {
    struct Row {
        // The name states the format and the input, as several rows expect the same phrase and
        // could not be told apart by it.
        std::string name;
        Format format;
        std::string text;
        std::string phrase;  // the error must hold it
    };
    // One character more than the longest text that can be written. With two characters a register
    // and the 123 registers of the limit, that is 2 * 123 + 1 = 247.
    const std::string ascii_text(2 * max_written_registers + 1, 'A');
    // The kind of mistake picks the sentence. Hexadecimal with too many digits gets the range,
    // even 0x00010, which would be 16; with no digit or a bad one it gets the digit count. A
    // signed 0x text is told about the sign. A float is out of range from half a step above the
    // largest value: the limit for Float32 is near 3.4028235678e38, so 3.40282356e38 is taken and
    // 3.40282357e38 refused. Size comes from digits and exponent together: 0.0001e60 is 1e56.
    const std::vector<Row> rows{
        {"Unsigned -5", Format::unsigned16, "-5", "Unsigned takes 0 to 65535"},
        {"Unsigned 70000", Format::unsigned16, "70000", "Unsigned takes 0 to 65535"},
        {"Unsigned 65536", Format::unsigned16, "65536", "Unsigned takes 0 to 65535"},
        {"Unsigned 0x10000", Format::unsigned16, "0x10000", "Unsigned takes 0 to 65535"},
        {"Unsigned 0x00010 has a digit too many", Format::unsigned16, "0x00010",
         "Unsigned takes 0 to 65535"},
        {"Unsigned 1,5", Format::unsigned16, "1,5", "use a point for decimals, not a comma"},
        {"Unsigned abc", Format::unsigned16, "abc", "Unsigned takes whole numbers"},
        {"Unsigned empty", Format::unsigned16, "", "no value"},
        {"Unsigned blanks only", Format::unsigned16, " \t ", "no value"},
        {"Unsigned 0x alone", Format::unsigned16, "0x", "hexadecimal takes 1 to 4 digits"},
        {"Unsigned 0xG", Format::unsigned16, "0xG", "hexadecimal takes 1 to 4 digits"},
        {"Unsigned 0x 12", Format::unsigned16, "0x 12", "hexadecimal takes 1 to 4 digits"},
        {"Unsigned 4 2", Format::unsigned16, "4 2", "Unsigned takes whole numbers"},
        {"Unsigned +", Format::unsigned16, "+", "Unsigned takes whole numbers"},
        {"Signed 32768", Format::signed16, "32768", "Signed takes -32768 to 32767"},
        {"Signed -32769", Format::signed16, "-32769", "Signed takes -32768 to 32767"},
        {"Signed -0x1", Format::signed16, "-0x1", "takes no sign"},
        {"Signed +0x1", Format::signed16, "+0x1", "takes no sign"},
        {"Signed --5", Format::signed16, "--5", "Signed takes whole numbers"},
        {"Signed 1e3", Format::signed16, "1e3", "Signed takes whole numbers"},
        {"Int32 1.5", Format::int32, "1.5", "Int32 takes whole numbers"},
        {"Int32 2147483648", Format::int32, "2147483648", "Int32 takes -2147483648 to 2147483647"},
        {"Int32 -2147483649", Format::int32, "-2147483649",
         "Int32 takes -2147483648 to 2147483647"},
        {"Int32 0x123456789", Format::int32, "0x123456789",
         "Int32 takes -2147483648 to 2147483647"},
        {"Int32 0xZ", Format::int32, "0xZ", "hexadecimal takes 1 to 8 digits"},
        {"UInt32 4294967296", Format::uint32, "4294967296", "UInt32 takes 0 to 4294967295"},
        {"UInt32 -1", Format::uint32, "-1", "UInt32 takes 0 to 4294967295"},
        {"Int64 9223372036854775808", Format::int64, "9223372036854775808",
         "Int64 takes -9223372036854775808 to 9223372036854775807"},
        {"Int64 -9223372036854775809", Format::int64, "-9223372036854775809",
         "Int64 takes -9223372036854775808 to 9223372036854775807"},
        {"UInt64 18446744073709551616", Format::uint64, "18446744073709551616",
         "UInt64 takes 0 to 18446744073709551615"},
        {"UInt64 a number of 23 digits", Format::uint64, "99999999999999999999999",
         "UInt64 takes 0 to 18446744073709551615"},
        {"UInt64 0x10000000000000000", Format::uint64, "0x10000000000000000",
         "UInt64 takes 0 to 18446744073709551615"},
        {"Binary 102", Format::binary16, "102", "Binary takes 1 to 16 binary digits (0 and 1)"},
        {"Binary 17 digits", Format::binary16, "10000000000000000",
         "Binary takes 1 to 16 binary digits (0 and 1)"},
        {"Binary 0x10", Format::binary16, "0x10", "Binary takes 1 to 16 binary digits (0 and 1)"},
        {"Binary -1", Format::binary16, "-1", "Binary takes 1 to 16 binary digits (0 and 1)"},
        {"Binary empty", Format::binary16, "", "no value"},
        {"Float32 1,5", Format::float32, "1,5", "use a point for decimals, not a comma"},
        {"Float64 -1,5e3", Format::float64, "-1,5e3", "use a point for decimals, not a comma"},
        {"Float32 abc", Format::float32, "abc", "not a number"},
        {"Float32 empty", Format::float32, "", "no value"},
        {"Float64 blanks only", Format::float64, "  ", "no value"},
        {"Float32 0x1F", Format::float32, "0x1F", "(0x...) is taken for the integer formats only"},
        {"Float64 -0x1F", Format::float64, "-0x1F",
         "(0x...) is taken for the integer formats only"},
        {"Float32 3.4028236e+38", Format::float32, "3.4028236e+38",
         "Float32 takes numbers up to 3.4028235e+38 either way"},
        {"Float32 3.40282357e38", Format::float32, "3.40282357e38",
         "Float32 takes numbers up to 3.4028235e+38 either way"},
        {"Float32 -3.4028236e+38", Format::float32, "-3.4028236e+38",
         "Float32 takes numbers up to 3.4028235e+38 either way"},
        {"Float32 1e39", Format::float32, "1e39",
         "Float32 takes numbers up to 3.4028235e+38 either way"},
        {"Float32 huge exponent", Format::float32, "1e99999999999999999999",
         "Float32 takes numbers up to 3.4028235e+38 either way"},
        {"Float32 0.0001e60", Format::float32, "0.0001e60",
         "Float32 takes numbers up to 3.4028235e+38 either way"},
        {"Float32 leading zeros and a large exponent", Format::float32,
         "0.000000000000000000001e60", "Float32 takes numbers up to 3.4028235e+38 either way"},
        {"Float64 1.797693134862316e308", Format::float64, "1.797693134862316e308",
         "Float64 takes numbers up to 1.7976931348623157e+308 either way"},
        {"Float64 1e309", Format::float64, "1e309",
         "Float64 takes numbers up to 1.7976931348623157e+308 either way"},
        {"Float32 1e", Format::float32, "1e", "not a number"},
        {"Float32 point alone", Format::float32, ".", "not a number"},
        {"Float32 1.5.2", Format::float32, "1.5.2", "not a number"},
        {"Float32 e5", Format::float32, "e5", "not a number"},
        {"Float32 --5", Format::float32, "--5", "not a number"},
        {"Float32 +-5", Format::float32, "+-5", "not a number"},
        {"Float32 nan(1)", Format::float32, "nan(1)", "not a number"},
        {"Float32 infinit", Format::float32, "infinit", "not a number"},
        {"Float32 1 5", Format::float32, "1 5", "not a number"},
        {"Float64 1_000", Format::float64, "1_000", "not a number"},
        {"ASCII empty", Format::ascii, "", "no value"},
        {"ASCII 247 characters", Format::ascii, ascii_text,
         "ASCII takes 1 to 246 printable ASCII characters"},
        {"ASCII e acute in UTF-8", Format::ascii, "caf\xC3\xA9",
         "ASCII takes 1 to 246 printable ASCII characters"},
        {"ASCII a tab", Format::ascii, "a\tb", "ASCII takes 1 to 246 printable ASCII characters"},
        {"ASCII a line feed", Format::ascii, "a\nb",
         "ASCII takes 1 to 246 printable ASCII characters"},
        {"ASCII DEL", Format::ascii, "a\x7F", "ASCII takes 1 to 246 printable ASCII characters"},
        {"ASCII NUL", Format::ascii, std::string("a\0b", 3),
         "ASCII takes 1 to 246 printable ASCII characters"},
    };
    for_each_row(rows, [](const Row& row) {
        // Whether a text is taken does not depend on the word order, so each row is tried under
        // all of them with the same phrase.
        for (const WordOrder order : all_orders) {
            CAPTURE(label(order));
            const Parsed parsed = parse(row.format, order, row.text);
            CHECK_FALSE(parsed.ok());
            // A search and not a comparison: the sentence may say more around the phrase, but the
            // range or the rule itself has to be in it.
            CHECK(parsed.error.find(row.phrase) != std::string::npos);
            // A refused text leaves no registers behind, not even the part that could be read, so
            // a caller has nothing half-made to send.
            CHECK(parsed.registers.empty());
            CHECK(parsed.shown == "");
        }
    });
}

TEST_CASE("ASCII: two characters a register, high byte first but under BADC and DCBA") {
    struct Row {
        std::string name;
        WordOrder order;
        // One register is enough, because each ASCII value is a single register and a longer text
        // is a series of them.
        std::uint16_t wire;
        // Bytes from 0x20 to 0x7E appear as themselves and the others as a point, so the text has
        // two characters whatever the register holds. 0x7F20 gives ". ", as 0x7F is just past the
        // tilde.
        std::string text;
        // The register as it arrived, not swapped: 0x4B4F under BADC shows the text OK but still
        // the hex 0x4B4F. The wide formats differ here, as their hex follows the value and not the
        // wire.
        std::string hex;
    };
    const std::vector<Row> rows{
        {"KO ABCD", WordOrder::abcd, 0x4B4F, "KO", "0x4B4F"},
        {"KO CDAB", WordOrder::cdab, 0x4B4F, "KO", "0x4B4F"},
        {"KO BADC", WordOrder::badc, 0x4B4F, "OK", "0x4B4F"},
        {"KO DCBA", WordOrder::dcba, 0x4B4F, "OK", "0x4B4F"},
        {"low byte NUL ABCD", WordOrder::abcd, 0x0041, ".A", "0x0041"},
        {"low byte NUL BADC", WordOrder::badc, 0x0041, "A.", "0x0041"},
        {"DEL and a blank ABCD", WordOrder::abcd, 0x7F20, ". ", "0x7F20"},
        {"DEL and a blank DCBA", WordOrder::dcba, 0x7F20, " .", "0x7F20"},
        {"0xFF and a tilde ABCD", WordOrder::abcd, 0xFF7E, ".~", "0xFF7E"},
        {"0xFF and a tilde BADC", WordOrder::badc, 0xFF7E, "~.", "0xFF7E"},
        {"0x1F and 0x80", WordOrder::abcd, 0x1F80, "..", "0x1F80"},
        {"two blanks", WordOrder::abcd, 0x2020, "  ", "0x2020"},
        {"padded last", WordOrder::abcd, 0x4100, "A.", "0x4100"},
    };
    for_each_row(rows, [](const Row& row) {
        const Shown shown = show(Format::ascii, row.order, Registers{row.wire});
        CHECK(shown.text == row.text);
        CHECK(shown.hex == row.hex);
        CHECK_FALSE(shown.number.has_value());
    });
}

TEST_CASE("ASCII: text to registers, the last padded with 0x00") {
    struct Row {
        std::string name;
        WordOrder order;
        std::string text;
        // The padding is the second character of the last pair and moves with it. "ABC" ends in
        // 4300 under ABCD, but in 0043 under BADC and DCBA, where the C goes to the low byte.
        std::string wire;
    };
    const std::vector<Row> rows{
        {"KO ABCD", WordOrder::abcd, "KO", "4B4F"},
        {"KO CDAB", WordOrder::cdab, "KO", "4B4F"},
        {"KO BADC", WordOrder::badc, "KO", "4F4B"},
        {"KO DCBA", WordOrder::dcba, "KO", "4F4B"},
        {"ABC ABCD", WordOrder::abcd, "ABC", "4142 4300"},
        {"ABC CDAB", WordOrder::cdab, "ABC", "4142 4300"},
        {"ABC BADC", WordOrder::badc, "ABC", "4241 0043"},
        {"ABC DCBA", WordOrder::dcba, "ABC", "4241 0043"},
        // The registers of a text are never reversed.
        {"ABCD CDAB", WordOrder::cdab, "ABCD", "4142 4344"},
        {"one character", WordOrder::abcd, "~", "7E00"},
        {"blanks are kept", WordOrder::abcd, " A ", "2041 2000"},
        {"a blank alone", WordOrder::abcd, " ", "2000"},
    };
    for_each_row(rows, [](const Row& row) {
        const Parsed parsed = parse(Format::ascii, row.order, row.text);
        CHECK(parsed.error == "");
        CHECK(parsed.registers == registers(row.wire));
        // The text comes back unchanged, without a sign of the padding and with its blanks, which
        // are characters here. A number's text loses the blanks around it, and one made of blanks
        // alone is refused as no value.
        CHECK(parsed.shown == row.text);
    });
    // The longest text allowed. doctest runs the test case once for each subcase, so the rows
    // above are repeated on each pass; they hold no state that could carry over.
    SUBCASE("246 characters fill 123 registers") {
        const Parsed parsed = parse(Format::ascii, WordOrder::abcd, std::string(246, 'A'));
        CHECK(parsed.error == "");
        // The parentheses matter: they make 123 registers of 0x4141, while braces would make a
        // vector of the two elements 123 and 0x4141.
        CHECK(parsed.registers == Registers(123, 0x4141));
    }
    SUBCASE("245 characters: the last register padded") {
        // An odd length one below the limit: 122 full registers, then one with a single A. Under
        // BADC that A is the low byte and the padding the high one, which gives 0x0041.
        const Parsed parsed = parse(Format::ascii, WordOrder::badc, std::string(245, 'A'));
        CHECK(parsed.error == "");
        // The size must be certain before the last two registers are indexed.
        REQUIRE(parsed.registers.size() == 123);
        CHECK(parsed.registers[121] == 0x4141);
        CHECK(parsed.registers[122] == 0x0041);
    }
    SUBCASE("every printable register reads back under every order") {
        // All bytes in these registers lie between 0x20 and 0x7E. A register with any other byte
        // could not pass, because it shows a point, and a point is written back as 0x2E.
        for (const std::uint16_t wire : {0x4B4F, 0x2020, 0x7E21, 0x307A, 0x5F2D}) {
            for (const WordOrder order : all_orders) {
                CAPTURE(label(order));
                CAPTURE(wire);
                const Shown shown = show(Format::ascii, order, Registers{wire});
                const Parsed parsed = parse(Format::ascii, order, shown.text);
                CHECK(parsed.registers == Registers{wire});
            }
        }
    }
}

TEST_CASE("split_block: values from the start, the last one cut short") {
    struct Row {
        std::string name;
        Format format;
        WordOrder order;
        std::string block;
        // first counts registers from 0 at the start of the block, and registers is how many of
        // them the value covers. A value cut short has the number that was left and no Shown: five
        // registers as Float32 give values at 0 and 2, then one at 4 with a single register.
        std::vector<BlockValue> values;
    };
    // The rows cover a block that divides evenly, one with a rest, one shorter than a single value
    // and an empty one. The rest is still listed, so the lengths of the values add up to the
    // length of the block and no register drops out of sight.
    const std::vector<Row> rows{
        {"Float32 over 5 registers",
         Format::float32,
         WordOrder::abcd,
         "43C8 0000 4049 0FDB 1234",
         {{0, 2, Shown{"400.0", "0x43C80000", 400.0}},
          {2, 2, Shown{"3.1415927", "0x40490FDB", 3.1415927410125732}},
          {4, 1, std::nullopt}}},
        {"Float64 CDAB over 6 registers",
         Format::float64,
         WordOrder::cdab,
         "0000 0000 0000 4079 1122 3344",
         {{0, 4, Shown{"400.0", "0x4079000000000000", 400.0}}, {4, 2, std::nullopt}}},
        {"Int64 over 3 registers",
         Format::int64,
         WordOrder::abcd,
         "1122 3344 5566",
         {{0, 3, std::nullopt}}},
        {"Int32 DCBA over 4 registers",
         Format::int32,
         WordOrder::dcba,
         "4433 2211 98BA DCFE",
         {{0, 2, Shown{"287454020", "0x11223344", 287454020.0}},
          {2, 2, Shown{"-19088744", "0xFEDCBA98", -19088744.0}}}},
        {"Signed over 3 registers",
         Format::signed16,
         WordOrder::abcd,
         "0001 FFFF 8000",
         {{0, 1, Shown{"1", "0x0001", 1.0}},
          {1, 1, Shown{"-1", "0xFFFF", -1.0}},
          {2, 1, Shown{"-32768", "0x8000", -32768.0}}}},
        {"ASCII BADC over 2 registers",
         Format::ascii,
         WordOrder::badc,
         "4F4B 4B4F",
         {{0, 1, Shown{"KO", "0x4F4B", std::nullopt}},
          {1, 1, Shown{"OK", "0x4B4F", std::nullopt}}}},
        {"Float32 over no registers", Format::float32, WordOrder::abcd, {}, {}},
    };
    for_each_row(rows, [](const Row& row) {
        const std::vector<BlockValue> values =
            split_block(row.format, row.order, registers(row.block));
        // Both lists are indexed together below, so they must be equally long. An empty block has
        // to give an empty list, not one value without registers.
        REQUIRE(values.size() == row.values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            CAPTURE(i);
            CHECK(values[i].first == row.values[i].first);
            CHECK(values[i].registers == row.values[i].registers);
            // Must come before the inner checks: they look only at whether values[i] has something
            // shown, and would dereference an empty optional in the row if the two differed.
            REQUIRE(values[i].shown.has_value() == row.values[i].shown.has_value());
            if (values[i].shown) {
                CHECK(values[i].shown->text == row.values[i].shown->text);
                CHECK(values[i].shown->hex == row.values[i].shown->hex);
                // Two optionals are compared, so ASCII passes with both empty, and numbers are
                // compared exactly.
                CHECK(values[i].shown->number == row.values[i].shown->number);
            }
        }
    });
}

TEST_CASE("show: too few registers for the format give nothing") {
    // One register short in each of the first two cases, and none at all in the third. The whole
    // Shown is compared with a default one, so neither a partial text nor a number made from the
    // registers that did arrive gets through.
    CHECK(show(Format::float32, WordOrder::abcd, Registers{0x43C8}) == Shown{});
    CHECK(show(Format::float64, WordOrder::abcd, Registers{0x4079, 0, 0}) == Shown{});
    CHECK(show(Format::unsigned16, WordOrder::abcd, Registers{}) == Shown{});
}

TEST_CASE("formats: names, registers and whether the order counts") {
    struct Row {
        std::string name;
        Format format;
        // How many registers one value takes, and so the step with which split_block walks a
        // block.
        std::size_t registers;
        // This is not the same as taking more than one register. ASCII takes one and still uses
        // the order, because BADC and DCBA swap the two characters inside it.
        bool uses_order;
    };
    // The rows stand in the order in which all_formats must list the formats; the subcase below
    // compares them position by position.
    const std::vector<Row> rows{
        {"Unsigned", Format::unsigned16, 1, false}, {"Signed", Format::signed16, 1, false},
        {"Binary", Format::binary16, 1, false},     {"Int32", Format::int32, 2, true},
        {"UInt32", Format::uint32, 2, true},        {"Float32", Format::float32, 2, true},
        {"Int64", Format::int64, 4, true},          {"UInt64", Format::uint64, 4, true},
        {"Float64", Format::float64, 4, true},      {"ASCII", Format::ascii, 1, true},
    };
    // Makes a format added to all_formats fail here until it has a row of its own.
    CHECK(rows.size() == all_formats.size());
    for_each_row(rows, [](const Row& row) {
        CHECK(name_of(row.format) == row.name);
        // The way back from the name. The result is an optional, and an empty one equals no
        // format, so an unknown name fails without being dereferenced.
        CHECK(format_named(row.name) == row.format);
        CHECK(registers_of(row.format) == row.registers);
        CHECK(uses_order(row.format) == row.uses_order);
    });
    SUBCASE("the selector's order, Unsigned first") {
        for (std::size_t i = 0; i < rows.size(); ++i)
            CHECK(all_formats[i] == rows[i].format);
    }
    SUBCASE("unknown names") {
        // Names match exactly: case counts, a trailing blank is not trimmed, and a name without
        // its width, such as Float, is not completed.
        for (const char* name : {"", "unsigned", "UNSIGNED", "Float", "ascii", "Int32 ", "Int16"})
            CHECK_FALSE(format_named(name).has_value());
    }
}

TEST_CASE("orders: names, and the tool tip's registers as written") {
    struct Row {
        std::string name;
        WordOrder order;
        // The words after the name on the first line of the example; the check includes the line
        // feed, so nothing may follow them on that line.
        std::string kind;
        // How 0x11223344 is spread over two registers, as it stands in the text. CDAB has 0x3344
        // first, as the low half goes out first.
        std::string registers_32;
        // The eight letters and then the four registers of 0x1122334455667788. Its bytes are all
        // different, so each letter can be matched to one byte.
        std::string registers_64;
    };
    const std::vector<Row> rows{
        {"ABCD", WordOrder::abcd, "big-endian, the Modbus order",
         "register 1: 0x1122, register 2: 0x3344", "ABCDEFGH: 0x1122 0x3344 0x5566 0x7788"},
        {"CDAB", WordOrder::cdab, "word-swapped", "register 1: 0x3344, register 2: 0x1122",
         "GHEFCDAB: 0x7788 0x5566 0x3344 0x1122"},
        {"BADC", WordOrder::badc, "byte-swapped", "register 1: 0x2211, register 2: 0x4433",
         "BADCFEHG: 0x2211 0x4433 0x6655 0x8877"},
        {"DCBA", WordOrder::dcba, "little-endian", "register 1: 0x4433, register 2: 0x2211",
         "HGFEDCBA: 0x8877 0x6655 0x4433 0x2211"},
    };
    CHECK(rows.size() == all_orders.size());
    for_each_row(rows, [](const Row& row) {
        CHECK(name_of(row.order) == row.name);
        CHECK(order_named(row.name) == row.order);
        const std::string example = order_example(row.order);
        // rfind with position 0 looks at the start of the text alone, which makes this a test of
        // how the example begins.
        CHECK(example.rfind(row.name + ": " + row.kind + "\n", 0) == 0);
        CHECK(example.find("0x11223344 is " + row.registers_32) != std::string::npos);
        CHECK(example.find("0x1122334455667788 is " + row.registers_64) != std::string::npos);
        // The tool tip says what a write of the same value sends.
        const Parsed wide = parse(Format::uint64, row.order, "0x1122334455667788");
        // Joins the registers that parse produced with single blanks, as the example writes them:
        // under BADC that is 0x2211 0x4433 0x6655 0x8877. The expected strings above are fixed,
        // while this ties the example to what is really sent, so the two cannot drift apart.
        std::string sent;
        for (const std::uint16_t r : wide.registers)
            sent += (sent.empty() ? "" : " ") + register_hex(r);
        CHECK(example.find(sent) != std::string::npos);
        const Parsed narrow = parse(Format::uint32, row.order, "0x11223344");
        // The next check reads both registers, so a refused parse, which leaves none, has to stop
        // here.
        REQUIRE(narrow.registers.size() == 2);
        CHECK(example.find("register 1: " + register_hex(narrow.registers[0]) + ", register 2: " +
                           register_hex(narrow.registers[1])) != std::string::npos);
    });
    SUBCASE("ABCD is the first") {
        // The order of the selection starts with the plain Modbus one, and the wire columns of the
        // vectors rely on this place too.
        CHECK(all_orders[0] == WordOrder::abcd);
    }
    SUBCASE("unknown names") {
        // Lower case, a trailing blank, orders of the letters that are none of the four, and the
        // 64-bit spelling ABCDEFGH must all be refused.
        for (const char* name : {"", "abcd", "ABDC", "CDBA", "ABCD ", "ABCDEFGH"})
            CHECK_FALSE(order_named(name).has_value());
    }
}

TEST_CASE("register_hex: four upper-case digits") {
    // Leading zeros are kept, so the width is the same for all values, and the prefix stays in
    // lower case while the digits are upper case.
    CHECK(register_hex(0x0000) == "0x0000");
    CHECK(register_hex(0x000F) == "0x000F");
    CHECK(register_hex(0x00FF) == "0x00FF");
    CHECK(register_hex(0xABCD) == "0xABCD");
    CHECK(register_hex(0xFFFF) == "0xFFFF");
}

// The chart's numbers as the format shows a value.
TEST_CASE("number_text") {
    struct Row {
        std::string name;
        Format format;
        // A chart holds doubles, so the format has to turn one back into its own text. The number
        // may be one the format could not hold itself, such as 12.6 for Int32.
        double number;
        std::string text;
    };
    // double(0.1f) is 0.10000000149011612, and must be narrowed to a float first to read 0.1.
    // Integers are rounded, so 12.6 gives 13. From 2^53 = 9007199254740992 on, neighbouring
    // integers share a double: 0x0102030405060708 is 72623859790382856 and appears as
    // 7.262385979038285e+16. The largest Int64 becomes 2^63 as a double, which no longer fits an
    // int64_t. ASCII and a negative UInt64 give an empty text.
    const std::vector<Row> rows{
        {"Float32 400", Format::float32, 400.0, "400.0"},
        {"Float32 of 0.1f", Format::float32, double(0.1f), "0.1"},
        {"Float64 0.1", Format::float64, 0.1, "0.1"},
        {"Float64 NaN", Format::float64, std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {"Signed -5", Format::signed16, -5.0, "-5"},
        {"Int32 between two", Format::int32, 12.6, "13"},
        {"UInt32 4294967295", Format::uint32, 4294967295.0, "4294967295"},
        {"Unsigned 7", Format::unsigned16, 7.0, "7"},
        {"Binary 5", Format::binary16, 5.0, "0000000000000101"},
        {"ASCII", Format::ascii, 65.0, ""},
        // A double holds every integer up to 2^53; past it, digits would lie.
        {"Int64 2^53", Format::int64, 9007199254740992.0, "9007199254740992"},
        {"Int64 -2^53", Format::int64, -9007199254740992.0, "-9007199254740992"},
        {"Int64 0x0102030405060708", Format::int64, double(0x0102030405060708LL),
         "7.262385979038285e+16"},
        {"Int64 max", Format::int64, double(std::numeric_limits<std::int64_t>::max()),
         "9.223372036854776e+18"},
        {"Int64 min", Format::int64, double(std::numeric_limits<std::int64_t>::min()),
         "-9.223372036854776e+18"},
        {"UInt64 max", Format::uint64, double(std::numeric_limits<std::uint64_t>::max()),
         "1.8446744073709552e+19"},
        {"UInt64 negative", Format::uint64, -1.0, ""},
    };
    for_each_row(rows,
                 [](const Row& row) { CHECK(number_text(row.format, row.number) == row.text); });
}
