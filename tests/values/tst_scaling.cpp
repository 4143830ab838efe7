// Scaled values both ways: the Formatted Value of raw registers under a
// factor, an offset, decimals and a unit; the registers a typed value is
// written as, or why it is refused; the note on a value the format cannot
// hold as typed; and the round trip: the text each raw value shows, typed
// back, writes the same registers, for every format, at the edges of its
// range, under factors (0.1, 1/3) that a double holds only roughly.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "doctest_support.h"
#include "values/scaling.h"

using namespace korvane::values;
using korvane::test::for_each_row;

namespace {

using Registers = std::vector<std::uint16_t>;

// The registers of a raw value as the format writes it (ABCD unless told).
Registers raw(Format format, const std::string& text, WordOrder order = WordOrder::abcd) {
    // The rows' expected registers come from parse() itself, so parse() is taken as given here.
    // Only rows that spell the words out, such as {0x3DCC, 0xCCCD} for Float32 0.1, pin the bit
    // pattern as well.
    const Parsed parsed = parse(format, order, text);
    // A value that parse() refuses ends the test case at once, while the table is still being
    // built. Without this stop the row would carry empty registers, which the table for unscale()
    // reads as "refused".
    REQUIRE_MESSAGE(parsed.ok(), parsed.error);
    return parsed.registers;
}

// An empty decimals leaves the number of digits to the scaling code, which is not the same as 0.
// Raw 2301 under 0.1 shows "230.1" with none given, "230" with 0 and "230.10" with 2. In the
// tables a {} in third place means none given, so a unit can follow it.
Scale scale_of(double factor, double offset = 0, std::optional<int> decimals = std::nullopt,
               std::string unit = "") {
    // The fields are filled by position, and factor and offset are both doubles. If Scale's fields
    // change places, this may still compile and every row would then test another scale.
    return Scale{factor, offset, decimals, std::move(unit)};
}

// How many Float64 lie between two values' registers, plus one.
std::uint64_t ulps_apart(const Registers& a, const Registers& b, WordOrder order) {
    // Registers in any word order are brought to ABCD by way of text: show() reads them in their
    // own order and parse() writes that text back as ABCD. The distance is exact only because the
    // text of an unscaled Float64 reads back as the same double, which the round trip below checks
    // for its edges.
    const auto bits = [order](const Registers& registers) {
        // The order's letters as ABCD: the value's bytes, most significant first.
        const Parsed abcd =
            parse(Format::float64, WordOrder::abcd, show(Format::float64, order, registers).text);
        // Four 16-bit words fill the 64 bits, the first ending up highest. For 1.0 the words
        // 0x3FF0, 0, 0, 0 become 0x3FF0000000000000. The shift binds tighter than the |, so each
        // word lands in the 16 bits just cleared.
        std::uint64_t value = 0;
        for (const std::uint16_t word : abcd.registers)
            value = value << 16 | word;
        return value;
    };
    const std::uint64_t x = bits(a);
    const std::uint64_t y = bits(b);
    // For two Float64 of the same sign the bit patterns step by one from each double to the next,
    // so the difference counts steps, and equal values give 0. Across the sign it counts nothing
    // useful: 0.0 and -0.0 come out 2^63 apart. The larger is put first because an unsigned
    // difference below 0 would wrap.
    return x > y ? x - y : y - x;
}

// The tables rely on a default Scale having factor 1, offset 0, no decimals and no unit. The round
// trip also decides from the first two of these whether a case is unscaled.
const Scale identity{};
// The double nearest 0.1 is slightly more than a tenth, so 2301 * 0.1 gives 230.10000000000002 and
// not the double that "230.1" reads as. Rows with this factor therefore show whether that noise is
// kept out of the text and out of the comparison with a typed value.
const Scale tenths = scale_of(0.1);
// A third has no finite decimal text, so what is shown is always cut: raw 1 shows as
// "0.333333333333333", and typing that must still find raw 1.
const Scale thirds = scale_of(1.0 / 3.0);

}  // namespace

TEST_CASE("which formats scale, and which scales can be used") {
    for (const Format format : all_formats) {
        // The expected answer is worked out rather than listed: a format added to all_formats is
        // expected to scale unless it is excluded here. The two exclusions show bits and text,
        // which have no number to multiply.
        const bool numeric = format != Format::binary16 && format != Format::ascii;
        CHECK_MESSAGE(scales(format) == numeric, name_of(format));
    }
    struct Row {
        std::string name;
        Scale scale;
        std::string error;
    };
    // The limits of decimals are tested from both sides: 0 and 15 pass, -1 and 16 do not. Factor 0
    // is refused because it would take every raw value to the offset, leaving no way back from a
    // typed value. NaN and infinity get the same message as 0.
    const std::vector<Row> rows{
        {"identity", identity, ""},
        {"a tenth, an offset, decimals and a unit", scale_of(0.1, -40, 1, "°C"), ""},
        {"a negative factor", scale_of(-2), ""},
        {"0 decimals", scale_of(1, 0, 0), ""},
        {"15 decimals", scale_of(1, 0, 15), ""},
        {"factor 0", scale_of(0), "the factor takes any number but 0"},
        {"factor NaN", scale_of(std::nan("")), "the factor takes any number but 0"},
        {"factor infinite", scale_of(INFINITY), "the factor takes any number but 0"},
        {"offset NaN", scale_of(1, std::nan("")), "the offset takes a number"},
        {"offset infinite", scale_of(1, -INFINITY), "the offset takes a number"},
        {"16 decimals", scale_of(1, 0, 16), "decimals takes 0 to 15"},
        {"negative decimals", scale_of(1, 0, -1), "decimals takes 0 to 15"},
    };
    for_each_row(rows, [](const Row& row) { CHECK(scale_error(row.scale) == row.error); });
}

// Registers pass through two steps: show() decodes them in their word order, then scaled_text()
// applies the scale to that result. The second step never sees the registers or the order.
TEST_CASE("scaled_text: the Formatted Value of raw registers") {
    struct Row {
        std::string name;
        Scale scale;
        Format format;
        // In register order, first word first. Single-word values are written out as numbers; most
        // longer ones come from raw(), so that the row shows the value and not its words.
        Registers registers;
        std::string text;
    };
    // With no decimals set, the text grows only as far as it must. Fifteen digits do for a third
    // of 1, but 2^50 in tenths needs sixteen: 112589990684262 would stand for another raw value
    // than 112589990684262.4. Float32 works to its own precision: 0.1 doubled is about 0.200000003
    // as a double, yet shows as "0.2". With decimals set, rounding wins over reading back, so -1
    // under 0.01 at one decimal is "0.0", without a minus sign.
    const std::vector<Row> rows{
        {"identity: as show() writes it", identity, Format::unsigned16, {2301}, "2301"},
        {"identity with a unit", scale_of(1, 0, {}, "V"), Format::unsigned16, {2301}, "2301 V"},
        {"a tenth, no binary noise",
         scale_of(0.1, 0, {}, "V"),
         Format::unsigned16,
         {2301},
         "230.1 V"},
        {"a tenth, 2 decimals", scale_of(0.1, 0, 2, "V"), Format::unsigned16, {2301}, "230.10 V"},
        {"a tenth, 0 decimals", scale_of(0.1, 0, 0), Format::unsigned16, {2301}, "230"},
        {"a tenth of the largest", tenths, Format::unsigned16, {65535}, "6553.5"},
        {"a third of 1", thirds, Format::unsigned16, {1}, "0.333333333333333"},
        {"a third of 3", thirds, Format::unsigned16, {3}, "1"},
        {"a third of 2, 3 decimals", scale_of(1.0 / 3.0, 0, 3), Format::unsigned16, {2}, "0.667"},
        {"an offset", scale_of(0.5, -40, {}, "°C"), Format::signed16, raw(Format::signed16, "-5"),
         "-42.5 °C"},
        {"negative", tenths, Format::signed16, raw(Format::signed16, "-1"), "-0.1"},
        {"rounded to 0 shows no sign", scale_of(0.01, 0, 1), Format::signed16,
         raw(Format::signed16, "-1"), "0.0"},
        {"a negative factor", scale_of(-2), Format::unsigned16, {7}, "-14"},
        {"Int32 smallest in tenths", tenths, Format::int32, raw(Format::int32, "-2147483648"),
         "-214748364.8"},
        {"UInt64 largest unscaled: every digit", scale_of(1, 0, {}, "Wh"), Format::uint64,
         raw(Format::uint64, "18446744073709551615"), "18446744073709551615 Wh"},
        {"UInt64 largest with decimals: exponent past 10^15", scale_of(1, 0, 2), Format::uint64,
         raw(Format::uint64, "18446744073709551615"), "1.84e+19"},
        {"Int64 2^50 in tenths: 16 digits where 15 read back as another", tenths, Format::int64,
         raw(Format::int64, "1125899906842624"), "112589990684262.4"},
        {"Int64 2^50 in hundredths with an offset: 16 digits", scale_of(0.01, -273.15),
         Format::int64, raw(Format::int64, "1125899906842624"), "11258999068153.09"},
        {"UInt64 largest doubled: exponent past 2^53", scale_of(2), Format::uint64,
         raw(Format::uint64, "18446744073709551615"), "3.6893488147419103e+19"},
        {"Float32 unscaled", identity, Format::float32, raw(Format::float32, "400"), "400.0"},
        {"Float32 in tenths", tenths, Format::float32, raw(Format::float32, "400"), "40.0"},
        {"Float32 0.1 doubled: the fewest digits that read back", scale_of(2), Format::float32,
         raw(Format::float32, "0.1"), "0.2"},
        {"Float32 in tenths, 3 decimals", scale_of(0.1, 0, 3), Format::float32,
         raw(Format::float32, "2301"), "230.100"},
        {"Float32 NaN", tenths, Format::float32, raw(Format::float32, "nan"), "NaN"},
        {"Float32 infinity, negative factor", scale_of(-1), Format::float32,
         raw(Format::float32, "inf"), "-Infinity"},
        {"Float32 NaN with decimals", scale_of(0.1, 0, 2), Format::float32,
         raw(Format::float32, "nan"), "NaN"},
        {"Float64 in thirds", thirds, Format::float64, raw(Format::float64, "3"), "1.0"},
        {"Float64 the largest in tenths", tenths, Format::float64,
         raw(Format::float64, "1.7976931348623157e308"), "1.7976931348623158e+307"},
        {"decimals past 15 show 15",
         scale_of(0.1, 0, 400),
         Format::unsigned16,
         {2301},
         "230.100000000000023"},
        {"negative decimals show none", scale_of(0.1, 0, -3), Format::unsigned16, {2301}, "230"},
        {"Binary: bits, no scale, no unit",
         scale_of(2, 0, {}, "V"),
         Format::binary16,
         {5},
         "0000000000000101"},
        {"ASCII: text, no scale, no unit", scale_of(2, 0, {}, "V"), Format::ascii, {0x4B4F}, "KO"},
        {"CDAB order", tenths, Format::int32, raw(Format::int32, "-10", WordOrder::cdab), "-1"},
    };
    for_each_row(rows, [](const Row& row) {
        // The row's name selects the word order, so renaming that row changes the test. Its
        // registers 0xFFF6, 0xFFFF are -10 in CDAB; read as ABCD they would be -589825 and the
        // text "-58982.5".
        const WordOrder order = row.name == "CDAB order" ? WordOrder::cdab : WordOrder::abcd;
        CHECK(scaled_text(row.scale, row.format, show(row.format, order, row.registers)) ==
              row.text);
    });
}

TEST_CASE("scaled_number_text: the chart's numbers as the table shows them") {
    // The format decides how many digits count. 0.1f widened to a double is about 0.10000000149,
    // and only knowing that it is a Float32 allows the short "0.1".
    CHECK(scaled_number_text(identity, Format::float32, 0.1f) == "0.1");
    CHECK(scaled_number_text(identity, Format::unsigned16, 17) == "17");
    // The number passed in is already scaled. The scale supplies only decimals and unit here;
    // applying the factor again would give 23.01.
    CHECK(scaled_number_text(scale_of(0.1, 0, {}, "V"), Format::unsigned16, 2301 * 0.1) ==
          "230.1 V");
    // Between two values: the number it is, not the nearest raw value's.
    CHECK(scaled_number_text(tenths, Format::unsigned16, 230.15) == "230.15");
    // Decimals still round a number between two raw values. The double nearest 230.15 lies just
    // above it, so one decimal gives 230.2 and not 230.1.
    CHECK(scaled_number_text(scale_of(0.1, 0, 1, "V"), Format::unsigned16, 230.15) == "230.2 V");
    // A format that holds text has no number to show, so the result is empty and the unit is not
    // added on its own.
    CHECK(scaled_number_text(scale_of(2, 0, {}, "V"), Format::ascii, 3) == "");
}

TEST_CASE("unscale: the registers a typed value is written as, or why not") {
    // The limits in this message are scaled, not raw: 65535 * 0.1 is 6553.5. It answers every
    // typed value outside the range, including 1e999, which is past a double, and NaN.
    const std::string tenths_unsigned = "with factor 0.1, Unsigned takes 0 to 6553.5";
    // The float formats use the same sentence with ", nan or inf" added, since they can hold those
    // values and the integer formats cannot.
    const std::string not_a_number =
        "not a number: write digits, a point for decimals, an exponent as in 1.5e3";
    struct Row {
        std::string name;
        Scale scale;
        Format format;
        std::string typed;
        Registers registers;  // empty: refused
        // Empty when the value is written. A refused row has a message here, no registers and no
        // note.
        std::string error;
        // Set when the value is written but is not quite the number typed, and it says what will
        // be written instead. Another spelling of the same number, such as 0.10 for 0.1 or 2.301e2
        // for 230.1, gets no note.
        std::string note;
    };
    // An integer format must land on a whole raw value. 230.15 under 0.1 is raw 2301.5, so it is
    // refused with both neighbours named; 6553.52 falls between 65535 and 65536, which does not
    // fit, so it gets the range message. A few roundings are forgiven: with offset 1000, doubles
    // lie about 1.1e-13 apart, so 1000.1000000000001 is taken as raw 1, while 1000.100000001 is
    // not. Hexadecimal bypasses the scale: 0x08FD writes raw 2301. Float formats round to the
    // nearest value they hold and add a note.
    const std::vector<Row> rows{
        {"identity: as parse() takes it", identity, Format::unsigned16, "100", {100}, "", ""},
        {"identity: hex", identity, Format::unsigned16, "0x10", {16}, "", ""},
        {"identity: an exponent, as parse() refuses it",
         identity,
         Format::unsigned16,
         "2.3e2",
         {},
         "Unsigned takes whole numbers from 0 to 65535",
         ""},
        {"identity: past the range",
         identity,
         Format::unsigned16,
         "65536",
         {},
         "Unsigned takes 0 to 65535",
         ""},
        {"identity: 64 bits, every digit",
         identity,
         Format::uint64,
         "18446744073709551615",
         {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
         "",
         ""},
        {"identity with decimals: 64 bits, every digit", scale_of(1, 0, 2), Format::int64,
         "-9223372036854775807", raw(Format::int64, "-9223372036854775807"), "", ""},
        {"identity with decimals: the shown 230.00",
         scale_of(1, 0, 2),
         Format::unsigned16,
         "230.00",
         {230},
         "",
         ""},
        {"a tenth", tenths, Format::unsigned16, "230.1", {2301}, "", ""},
        {"a tenth with its unit",
         scale_of(0.1, 0, {}, "V"),
         Format::unsigned16,
         "230.1 V",
         {2301},
         "",
         ""},
        {"a tenth with its unit, no blank",
         scale_of(0.1, 0, {}, "V"),
         Format::unsigned16,
         " 230.1V ",
         {2301},
         "",
         ""},
        {"a tenth in exponent notation", tenths, Format::unsigned16, "2.301e2", {2301}, "", ""},
        {"a tenth, the largest", tenths, Format::unsigned16, "6553.5", {65535}, "", ""},
        {"a tenth, past the largest",
         tenths,
         Format::unsigned16,
         "6553.6",
         {},
         tenths_unsigned,
         ""},
        {"a tenth, below 0", tenths, Format::unsigned16, "-0.1", {}, tenths_unsigned, ""},
        {"a tenth, far past", tenths, Format::unsigned16, "1e999", {}, tenths_unsigned, ""},
        {"a tenth, NaN", tenths, Format::unsigned16, "nan", {}, tenths_unsigned, ""},
        {"a tenth, between two",
         tenths,
         Format::unsigned16,
         "230.15",
         {},
         "230.15 is no whole raw value with factor 0.1: the nearest are 230.1 (raw 2301) and "
         "230.2 (raw 2302)",
         ""},
        {"a tenth, between the largest and past it",
         tenths,
         Format::unsigned16,
         "6553.52",
         {},
         tenths_unsigned,
         ""},
        {"a tenth, a digit too many",
         tenths,
         Format::unsigned16,
         "230.1000001",
         {},
         "230.1000001 is no whole raw value with factor 0.1: the nearest are 230.1 (raw 2301) "
         "and 230.2 (raw 2302)",
         ""},
        {"a tenth, hex: the raw bits", tenths, Format::unsigned16, "0x08FD", {2301}, "", ""},
        {"a tenth, a comma",
         tenths,
         Format::unsigned16,
         "230,1",
         {},
         "use a point for decimals, not a comma",
         ""},
        {"a tenth, no number", tenths, Format::unsigned16, "abc", {}, not_a_number, ""},
        {"a tenth, nothing", tenths, Format::unsigned16, "  ", {}, "no value: type one", ""},
        {"a tenth, only the unit",
         scale_of(0.1, 0, {}, "V"),
         Format::unsigned16,
         "V",
         {},
         "no value: type one",
         ""},
        {"an offset swamps the last digits: within a few roundings",
         scale_of(0.1, 1000),
         Format::unsigned16,
         "1000.1000000000001",
         {1},
         "",
         "will write 1000.1 (raw value 1)"},
        {"an offset swamps the last digits: past them",
         scale_of(0.1, 1000),
         Format::unsigned16,
         "1000.100000001",
         {},
         "1000.100000001 is no whole raw value with factor 0.1 and offset 1000: the nearest are "
         "1000.1 (raw 1) and 1000.2 (raw 2)",
         ""},
        {"a third of 1, as shown", thirds, Format::unsigned16, "0.333333333333333", {1}, "", ""},
        {"a third: a whole number", thirds, Format::unsigned16, "1", {3}, "", ""},
        {"a third, 3 decimals, as shown",
         scale_of(1.0 / 3.0, 0, 3),
         Format::unsigned16,
         "0.333",
         {1},
         "",
         "will write 0.333333333333333 (raw value 1)"},
        {"a third, 3 decimals, not as shown",
         scale_of(1.0 / 3.0, 0, 3),
         Format::unsigned16,
         "0.334",
         {},
         "0.334 is no whole raw value with factor 0.3333333333333333: the nearest are "
         "0.333333333333333 (raw 1) and 0.666666666666667 (raw 2)",
         ""},
        {"an offset and a negative raw value", scale_of(0.5, -40, {}, "°C"), Format::signed16,
         "-42.5 °C", raw(Format::signed16, "-5"), "", ""},
        {"an offset, past the range",
         scale_of(0.5, -40),
         Format::signed16,
         "16344",
         {},
         "with factor 0.5 and offset -40, Signed takes -16424 to 16343.5",
         ""},
        {"a negative factor: the range turned",
         scale_of(-2),
         Format::unsigned16,
         "1",
         {},
         "with factor -2, Unsigned takes -131070 to 0",
         ""},
        {"a negative factor", scale_of(-2), Format::unsigned16, "-14", {7}, "", ""},
        {"Int32 smallest in tenths", tenths, Format::int32, "-214748364.8",
         raw(Format::int32, "-2147483648"), "", ""},
        {"Int32 past the largest in tenths",
         tenths,
         Format::int32,
         "214748364.8",
         {},
         "with factor 0.1, Int32 takes -214748364.8 to 214748364.7",
         ""},
        {"UInt64 past the largest in tenths",
         tenths,
         Format::uint64,
         "1844674407370955161.6",
         {},
         "with factor 0.1, UInt64 takes 0 to 1.8446744073709553e+18",
         ""},
        {"CDAB order", tenths, Format::int32, "-1", raw(Format::int32, "-10", WordOrder::cdab), "",
         ""},
        {"Float32 16777217", identity, Format::float32, "16777217",
         raw(Format::float32, "16777216"), "", "will write 16777216.0 (the nearest Float32)"},
        {"Float32 1e-50",
         identity,
         Format::float32,
         "1e-50",
         {0, 0},
         "",
         "will write 0.0 (below Float32's smallest)"},
        {"Float32 -1e-50",
         identity,
         Format::float32,
         "-1e-50",
         {0x8000, 0},
         "",
         "will write -0.0 (below Float32's smallest)"},
        {"Float32 the smallest", identity, Format::float32, "1e-45", {0, 1}, "", ""},
        {"Float32 below the smallest",
         identity,
         Format::float32,
         "7e-46",
         {0, 0},
         "",
         "will write 0.0 (below Float32's smallest)"},
        {"Float32 0.1: shown as typed", identity, Format::float32, "0.1", {0x3DCC, 0xCCCD}, "", ""},
        {"Float32 0.10: the same number",
         identity,
         Format::float32,
         "0.10",
         {0x3DCC, 0xCCCD},
         "",
         ""},
        {"Float32 a digit past its own",
         identity,
         Format::float32,
         "0.1000000001",
         {0x3DCC, 0xCCCD},
         "",
         "will write 0.1 (the nearest Float32)"},
        {"Float32 near its largest", identity, Format::float32, "3.40282356e38",
         raw(Format::float32, "3.4028235e38"), "",
         "will write 3.4028235e+38 (the nearest Float32)"},
        {"Float32 past its largest",
         identity,
         Format::float32,
         "3.5e38",
         {},
         "Float32 takes numbers up to 3.4028235e+38 either way",
         ""},
        {"Float32 NaN", identity, Format::float32, "nan", {0x7FC0, 0}, "", ""},
        {"Float32 infinity", identity, Format::float32, "-inf", {0xFF80, 0}, "", ""},
        {"Float32 in tenths", tenths, Format::float32, "230.1", raw(Format::float32, "2301"), "",
         ""},
        {"Float32 doubled: 16777217 halved rounds", scale_of(2, 0, {}, "V"), Format::float32,
         "16777217 V", raw(Format::float32, "8388608"), "",
         "will write 16777216.0 V (the nearest Float32)"},
        {"Float32 in tenths past its largest",
         tenths,
         Format::float32,
         "3.5e37",
         {},
         "with factor 0.1, Float32 takes numbers up to 3.4028235e+37 either way",
         ""},
        {"Float32 in tenths, a comma",
         tenths,
         Format::float32,
         "1,5",
         {},
         "use a point for decimals, not a comma",
         ""},
        {"Float32 in tenths, no number",
         tenths,
         Format::float32,
         "x",
         {},
         not_a_number + ", nan or inf",
         ""},
        {"Float32 in tenths, hex: refused as parse() does",
         tenths,
         Format::float32,
         "0x1",
         {},
         "hexadecimal (0x...) is taken for the integer formats only",
         ""},
        {"Float64 2^53 + 1", identity, Format::float64, "9007199254740993",
         raw(Format::float64, "9007199254740992"), "",
         "will write 9007199254740992.0 (the nearest Float64)"},
        {"Float64 1e-400",
         identity,
         Format::float64,
         "1e-400",
         {0, 0, 0, 0},
         "",
         "will write 0.0 (below Float64's smallest)"},
        {"Float64 4.9e-324",
         identity,
         Format::float64,
         "4.9e-324",
         {0, 0, 0, 1},
         "",
         "will write 5e-324 (the nearest Float64)"},
        {"Float64 in tenths", tenths, Format::float64, "0.1", raw(Format::float64, "1"), "", ""},
        {"Binary: unscaled", scale_of(2), Format::binary16, "101", {5}, "", ""},
        {"ASCII: unscaled", scale_of(2), Format::ascii, "Hi", {0x4869}, "", ""},
    };
    for_each_row(rows, [](const Row& row) {
        const WordOrder order = row.name == "CDAB order" ? WordOrder::cdab : WordOrder::abcd;
        const ScaledWrite write = unscale(row.scale, row.format, order, row.typed);
        CHECK(write.raw.error == row.error);
        CHECK(write.raw.registers == row.registers);
        CHECK(write.note == row.note);
        // A refused value has no registers to decode, so these two checks apply only to written
        // ones. Both texts are worked out again from the registers and not from what was typed, so
        // they must describe what the device will hold.
        if (write.ok()) {
            // The raw side stays unscaled: for "230.1 V" typed under 0.1 this is "2301", while
            // write.shown is "230.1 V".
            CHECK(write.raw.shown == show(row.format, order, write.raw.registers).text);
            CHECK(write.shown ==
                  scaled_text(row.scale, row.format, show(row.format, order, write.raw.registers)));
        }
    });
}

// Every raw value at the edges of its format's range, shown under each
// scale and typed back: the same registers, and no note where the text
// shown is the one the scale writes by itself.
TEST_CASE("unscale is the inverse of scaled_text, for every format") {
    struct Edge {
        Format format;
        // Kept as text because no one C++ type holds every entry: UInt64's largest would be
        // rounded as a double, and "-0" would lose its sign as an integer.
        std::string raw;
        bool under_any_scale = true;  // false: unscaled only (see below)
    };
    // The ends come with their neighbours, such as 65534 beside 65535, so that a result off by one
    // cannot pass as rounding. 2^50 still works scaled: in tenths the doubles there are 1/64
    // apart, well below the 0.1 between two raw values. Near Int64's largest they are 128 apart in
    // tenths, so some 1280 raw values would share one double.
    const std::vector<Edge> edges{
        {Format::unsigned16, "0"},
        {Format::unsigned16, "1"},
        {Format::unsigned16, "2301"},
        {Format::unsigned16, "32768"},
        {Format::unsigned16, "65534"},
        {Format::unsigned16, "65535"},
        {Format::signed16, "-32768"},
        {Format::signed16, "-32767"},
        {Format::signed16, "-1"},
        {Format::signed16, "0"},
        {Format::signed16, "32767"},
        {Format::int32, "-2147483648"},
        {Format::int32, "-2147483647"},
        {Format::int32, "-1"},
        {Format::int32, "2147483646"},
        {Format::int32, "2147483647"},
        {Format::uint32, "0"},
        {Format::uint32, "4294967294"},
        {Format::uint32, "4294967295"},
        {Format::int64, "-1125899906842624"},  // -2^50
        {Format::int64, "-1"},
        {Format::int64, "1125899906842624"},
        // Past 2^50 a double holds raw × factor too roughly: unscaled only.
        {Format::int64, "-9223372036854775808", false},
        {Format::int64, "9223372036854775807", false},
        {Format::uint64, "0"},
        {Format::uint64, "1125899906842624"},
        {Format::uint64, "18446744073709551614", false},
        {Format::uint64, "18446744073709551615", false},
        {Format::float32, "0"},
        {Format::float32, "-0"},
        {Format::float32, "1e-45"},  // the smallest
        {Format::float32, "1.17549435e-38"},
        {Format::float32, "0.1"},
        {Format::float32, "16777216"},
        {Format::float32, "3.4028235e38"},
        {Format::float32, "-3.4028235e38"},
        {Format::float32, "inf"},
        {Format::float32, "-inf"},
        {Format::float32, "nan"},
        {Format::float64, "0"},
        {Format::float64, "0.1"},
        {Format::float64, "1e-300"},
        {Format::float64, "9007199254740992"},
        {Format::float64, "1.7976931348623157e308"},
        {Format::float64, "-1.7976931348623157e308"},
        {Format::float64, "inf"},
        {Format::float64, "nan"},
        // raw × factor is below a double's normal numbers: unscaled only.
        {Format::float64, "5e-324", false},
        {Format::float64, "2.2250738585072014e-308", false},
    };
    struct Case {
        std::string name;
        Scale scale;
        // Set where decimals or an offset would drop a float's last digits. Float32 1e-45 at one
        // decimal shows "0.0", and nothing typed from that text could bring the raw value back.
        bool integers_only = false;
    };
    // Every rounding here still keeps neighbouring raw values apart, which the round trip needs.
    // Thirds at 2 decimals read 0.33, 0.67, 1.00, so each text belongs to one raw value. With
    // decimals too few for the factor, several raw values would show the same text and the test
    // could not hold.
    const std::vector<Case> cases{
        {"unscaled", identity},
        {"unscaled with a unit", scale_of(1, 0, {}, "kWh")},
        {"a tenth", tenths},
        {"a third", thirds},
        {"a tenth, 1 decimal", scale_of(0.1, 0, 1), true},
        {"a third, 2 decimals", scale_of(1.0 / 3.0, 0, 2), true},
        {"a hundredth and an offset", scale_of(0.01, -273.15, {}, "°C"), true},
        {"minus a half and an offset", scale_of(-0.5, 40), true},
        {"a thousandth, 3 decimals, an offset", scale_of(0.001, 12.5, 3), true},
    };
    for (const Case& scale_case : cases) {
        // The same order is used to make the registers, to show them and to write them back. DCBA
        // reverses all the bytes, so a step that ignored the order would give other registers.
        for (const WordOrder order : {WordOrder::abcd, WordOrder::dcba}) {
            for (const Edge& edge : edges) {
                // Judged by factor and offset alone, so a case with only a unit counts as unscaled
                // and also runs the edges that cannot be scaled.
                const bool unscaled = scale_case.scale.factor == 1 && scale_case.scale.offset == 0;
                const bool is_float =
                    edge.format == Format::float32 || edge.format == Format::float64;
                if ((!edge.under_any_scale && !unscaled) || (scale_case.integers_only && is_float))
                    continue;
                const Registers registers = raw(edge.format, edge.raw, order);
                const std::string shown =
                    scaled_text(scale_case.scale, edge.format, show(edge.format, order, registers));
                // The three nested loops share the same checks, so without this line a failure
                // would not tell which scale, format, order and raw value it came from.
                INFO(scale_case.name, ", ", name_of(edge.format), " ", name_of(order), " ",
                     edge.raw, " shown as ", shown);
                const ScaledWrite back = unscale(scale_case.scale, edge.format, order, shown);
                CHECK(back.raw.error == "");
                // With decimals set, the shown text may be a rounded one. A third at 2 decimals
                // shows "0.33", and typing it writes raw 1 with a note that gives the unrounded
                // value, so a note is allowed there.
                if (!scale_case.scale.decimals)
                    CHECK(back.note == "");
                // The exception is for scaled Float64 only. Float32 has 24 significant bits
                // against a double's 53, so the factor cannot merge two of its values, and an
                // unscaled Float64 is never multiplied.
                if (edge.format == Format::float64 && !unscaled &&
                    back.raw.registers != registers) {
                    // Two neighbouring Float64 that the factor takes to the same
                    // double show the same text: either may be written.
                    CHECK(ulps_apart(back.raw.registers, registers, order) == 1);
                    // The registers may differ by one step, but the reader must not see a change:
                    // the text after writing is the text that was typed.
                    CHECK(back.shown == shown);
                } else {
                    // Compares bits and not numbers, so -0 must keep its sign bit and NaN must
                    // come back as the same pattern, which a comparison of doubles could not
                    // check.
                    CHECK(back.raw.registers == registers);
                }
            }
        }
    }
}

// Just past each end of an integer format's range, under each scale: the
// scaled value of one raw value too many, typed, is refused.
TEST_CASE("unscale refuses one raw value past either end of each integer range") {
    struct Range {
        Format format;
        double lowest;
        double highest;
    };
    // As doubles, the largest Int64 and UInt64 round up to 2^63 and 2^64, so those two limits are
    // already one past the range before any step is added.
    const std::vector<Range> ranges{
        {Format::unsigned16, 0, 65535},
        {Format::signed16, -32768, 32767},
        {Format::int32, -2147483648.0, 2147483647.0},
        {Format::uint32, 0, 4294967295.0},
        {Format::int64, -9223372036854775808.0, 9223372036854775807.0},
        {Format::uint64, 0, 18446744073709551615.0},
    };
    // The scale with factor 1 and 2 decimals covers unscaled values that do not take the plain
    // identity scale. Under -0.5 the ends change places: for Unsigned, raw -1 is typed as 40.5 and
    // raw 65536 as -32728.
    for (const Scale& scale : {tenths, thirds, scale_of(-0.5, 40), scale_of(1, 0, 2)}) {
        for (const Range& range : ranges) {
            const bool wide = range.format == Format::int64 || range.format == Format::uint64;
            // A double steps by 2048 at 2^64: one raw value past is not one.
            const double step = wide ? 4096 : 1;
            for (const double past : {range.lowest - step, range.highest + step}) {
                char typed[64];
                // Seventeen significant digits read back as the same double, so printing cannot
                // move the value back into the range. Unsigned in tenths types 65536 as
                // 6553.6000000000004.
                std::snprintf(typed, sizeof typed, "%.17g", past * scale.factor + scale.offset);
                INFO(name_of(range.format), " factor ", scale.factor, " typed ", typed);
                const ScaledWrite write = unscale(scale, range.format, WordOrder::abcd, typed);
                CHECK_FALSE(write.ok());
                // Only the range message has this word. The message for a value between two raw
                // values says "is no whole raw value", so being refused for that reason would fail
                // here.
                CHECK(write.raw.error.find("takes") != std::string::npos);
                // Nothing is left that a caller could write by mistake after a refusal.
                CHECK(write.raw.registers.empty());
            }
        }
    }
}
