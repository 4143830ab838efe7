// Float32 against libmodbus's own float functions (modbus_get_float_* and
// modbus_set_float_*), a reference written apart from ours.
//
// Their names do not all mean what ours do. Found by experiment with
// libmodbus 3.1.6 on x86-64 (the test "libmodbus's orders as found" pins it):
// each modbus_get_float_XXXX reads the order its name says, as ours do, but
// each modbus_set_float_XXXX writes that order with the two bytes of every
// register swapped, so that a set_ does not read back through its own get_:
//   set_abcd writes our BADC, set_badc our ABCD,
//   set_cdab writes our DCBA, set_dcba our CDAB.
// Our definition stays the letters of 0x11223344 in the order the registers
// carry them; the reference is taken by what each function does.
#include <modbus.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "doctest_support.h"
#include "values/value_format.h"

using namespace korvane::values;
using korvane::test::for_each_row;

namespace {

using Registers = std::vector<std::uint16_t>;

struct Reference {
    std::string name;
    WordOrder order;
    float (*get)(const std::uint16_t*);
    void (*set)(float, std::uint16_t*);
};

// Which of libmodbus's functions reads and which writes each of our orders.
const std::vector<Reference>& references() {
    static const std::vector<Reference> rows{
        {"ABCD", WordOrder::abcd, modbus_get_float_abcd, modbus_set_float_badc},
        {"CDAB", WordOrder::cdab, modbus_get_float_cdab, modbus_set_float_dcba},
        {"BADC", WordOrder::badc, modbus_get_float_badc, modbus_set_float_abcd},
        {"DCBA", WordOrder::dcba, modbus_get_float_dcba, modbus_set_float_cdab},
    };
    return rows;
}

// Negative, subnormal, the limits, the infinities and NaN, and bytes that all
// differ, as IEEE 754 bits.
const std::vector<std::uint32_t> float_bits{
    0x43C80000,  // 400
    0xC3C80000,  // -400
    0x40490FDB,  // pi
    0xBFC00000,  // -1.5
    0x3DCCCCCD,  // 0.1
    0x60AD78EC,  // 1e20
    0x9E3CE508,  // -1e-20
    0x11223344,  // its bytes all differ
    0x88776655,  // and these, negative
    0x7F7FFFFF,  // the largest
    0xFF7FFFFF,  // the lowest
    0x00800000,  // the smallest normal
    0x00000001,  // the smallest subnormal
    0x807FFFFF,  // the largest negative subnormal
    0x00000000,  // 0
    0x80000000,  // -0
    0x7F800000,  // +inf
    0xFF800000,  // -inf
    0x7FC00000,  // NaN
    0xFFC00000,  // NaN with its sign set
};

// NaN by its bits alone, with payloads: each reads as some NaN.
const std::vector<std::uint32_t> nan_bits{0x7FA12345, 0xFFFFFFFF, 0x7F800001, 0xFFC00001};

Registers as_registers(std::uint32_t bits) {
    return {std::uint16_t(bits >> 16), std::uint16_t(bits)};
}

std::uint32_t bits_of(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

// The text a user would type for the value: nine digits always read back to
// the same float (IEEE 754-2008, 5.12.2), and the names of inf and NaN.
std::string typed(float value) {
    if (std::isnan(value))
        return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(value));
    return text;
}

}  // namespace

TEST_CASE("libmodbus's orders as found") {
    // 0x11223344 as a float: bytes A = 0x11 ... D = 0x44, worked out by hand.
    const float value = std::bit_cast<float>(std::uint32_t(0x11223344));
    struct Row {
        std::string name;
        void (*set)(float, std::uint16_t*);
        float (*get)(const std::uint16_t*);
        Registers written;        // what set_ writes for 0x11223344
        std::uint32_t read_bits;  // what get_ reads from 0x1122, 0x3344
    };
    const std::vector<Row> rows{
        {"abcd", modbus_set_float_abcd, modbus_get_float_abcd, {0x2211, 0x4433}, 0x11223344},
        {"badc", modbus_set_float_badc, modbus_get_float_badc, {0x1122, 0x3344}, 0x22114433},
        {"cdab", modbus_set_float_cdab, modbus_get_float_cdab, {0x4433, 0x2211}, 0x33441122},
        {"dcba", modbus_set_float_dcba, modbus_get_float_dcba, {0x3344, 0x1122}, 0x44332211},
    };
    INFO("libmodbus ", libmodbus_version_major, ".", libmodbus_version_minor, ".",
         libmodbus_version_micro);
    for_each_row(rows, [&](const Row& row) {
        Registers written(2);
        row.set(value, written.data());
        CHECK(written == row.written);
        const Registers wire{0x1122, 0x3344};
        CHECK(bits_of(row.get(wire.data())) == row.read_bits);
    });
}

TEST_CASE("show reads what libmodbus's get_ reads") {
    for_each_row(references(), [](const Reference& reference) {
        std::vector<std::uint32_t> patterns = float_bits;
        patterns.insert(patterns.end(), nan_bits.begin(), nan_bits.end());
        for (const std::uint32_t pattern : patterns) {
            // The same two registers off the wire, whatever value they are
            // under this order.
            const Registers wire = as_registers(pattern);
            CAPTURE(wire);
            const float expected = reference.get(wire.data());
            const Shown shown = show(Format::float32, reference.order, wire);
            REQUIRE(shown.number.has_value());
            const float seen = float(*shown.number);
            if (std::isnan(expected)) {
                CHECK(std::isnan(seen));
                CHECK(shown.text == "NaN");
                continue;
            }
            CHECK(bits_of(seen) == bits_of(expected));
            if (std::isinf(expected)) {
                CHECK(shown.text == (expected < 0 ? "-Infinity" : "Infinity"));
                continue;
            }
            // The text reads back to libmodbus's value.
            float read_back = 0;
            const char* const end = shown.text.data() + shown.text.size();
            const auto [stop, ec] = std::from_chars(shown.text.data(), end, read_back);
            CHECK(ec == std::errc{});
            CHECK(stop == end);
            CHECK(bits_of(read_back) == bits_of(expected));
        }
    });
}

TEST_CASE("parse writes what libmodbus's set_ writes") {
    for_each_row(references(), [](const Reference& reference) {
        for (const std::uint32_t pattern : float_bits) {
            const float value = std::bit_cast<float>(pattern);
            const std::string text = typed(value);
            CAPTURE(text);
            Registers expected(2);
            reference.set(value, expected.data());
            const Parsed parsed = parse(Format::float32, reference.order, text);
            CHECK(parsed.error == "");
            CHECK(parsed.registers == expected);
        }
    });
}
