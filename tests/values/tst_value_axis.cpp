// The chart's value axis: for every finite range, up to the ends of a double
// and down to its denormals, a finite, ordered range that holds the values,
// and ticks that a reader can use: a bounded number, in order, each label a
// number that reads back as its tick and differs from its neighbours'.
#include <doctest/doctest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "values/value_axis.h"

using korvane::values::ValueAxis;

namespace {

constexpr double most = std::numeric_limits<double>::max();
// For a floating type, min() is the smallest positive normal number, about 2.2e-308, and not the
// lowest value; the lowest is written -most in the rows.
constexpr double least_normal = std::numeric_limits<double>::min();
constexpr double least_denormal = std::numeric_limits<double>::denorm_min();
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Float64 read from four registers, high word first.
double float64(std::uint64_t bits) {
    // Takes the bits as they are; a conversion would turn the integer into a number near 9.2e18.
    // 0x7FE1CCF385EBC8A0 is about 1e308, and 0xFFE1CCF385EBC8A0 is the same with the sign bit set.
    return std::bit_cast<double>(bits);
}

std::string lowered(std::string text) {
    // std::tolower takes an int that must fit an unsigned char, so a negative char passed directly
    // would be undefined behaviour.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

}  // namespace

TEST_CASE("every finite range gives a finite, ordered axis with readable ticks") {
    struct Row {
        std::string name;
        double lowest, highest;
        // A wish and not a promise: it is clamped to at least 2 below, which is why 0 and -5 are
        // valid rows.
        int intervals;
    };
    // The rows aim at arithmetic that breaks at the ends of a double: from -DBL_MAX to DBL_MAX the
    // width itself overflows to infinity, a single value has width 0, and between 1 and the next
    // double there is no room for further ticks.
    const std::vector<Row> rows = {
        {"0 to 100", 0, 100, 8},
        {"0 to 65535", 0, 65535, 8},
        {"-3.25 to -1.5", -3.25, -1.5, 8},
        {"one value, 5", 5, 5, 8},
        {"one value, 0", 0, 0, 8},
        {"one value, -1e6", -1e6, -1e6, 8},
        {"registers 7FE1 CCF3 85EB C8A0 and FFE1 CCF3 85EB C8A0", float64(0xFFE1CCF385EBC8A0),
         float64(0x7FE1CCF385EBC8A0), 8},
        {"the same, in a short plot", float64(0xFFE1CCF385EBC8A0), float64(0x7FE1CCF385EBC8A0), 2},
        {"-DBL_MAX to DBL_MAX", -most, most, 8},
        {"-DBL_MAX to DBL_MAX, two intervals", -most, most, 2},
        {"-DBL_MAX to DBL_MAX, many intervals", -most, most, 1000},
        {"DBL_MAX alone", most, most, 8},
        {"-DBL_MAX alone", -most, -most, 8},
        {"DBL_MAX / 2 to DBL_MAX", most / 2, most, 8},
        {"-DBL_MAX to -DBL_MAX / 2", -most, -most / 2, 8},
        {"0 to DBL_MAX", 0, most, 8},
        {"-DBL_MAX to 0", -most, 0, 8},
        {"1e300 and the next double", 1e300, std::nextafter(1e300, inf), 8},
        {"the smallest denormal alone", least_denormal, least_denormal, 8},
        {"minus the smallest denormal alone", -least_denormal, -least_denormal, 8},
        {"the smallest denormals either side of 0", -least_denormal, least_denormal, 8},
        {"0 and the smallest denormal", 0, least_denormal, 8},
        {"the smallest normal and twice it", least_normal, 2 * least_normal, 8},
        {"a denormal and 1", least_denormal, 1, 8},
        {"1e15 with a spread of 0.125", 1e15, 1e15 + 0.125, 8},
        {"1 and the next double", 1, std::nextafter(1.0, 2.0), 8},
        {"2^63, as a 64-bit integer reads", 9223372036854775807.0, 9223372036854775807.0, 8},
        {"-1e-300 to 1e300", -1e-300, 1e300, 8},
        {"1e-300 to 2e-300", 1e-300, 2e-300, 8},
        {"no intervals asked", 0, 10, 0},
        {"fewer than none asked", 0, 10, -5},
        {"a tall plot", -1, 1, 200},
    };
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        const ValueAxis axis(row.lowest, row.highest, row.intervals);
        REQUIRE(std::isfinite(axis.lo()));
        REQUIRE(std::isfinite(axis.hi()));
        REQUIRE(std::isfinite(axis.step()));
        CHECK(axis.lo() < axis.hi());
        CHECK(axis.step() > 0);
        // The values lie in the range, and take a fair part of it: two lines
        // at opposite ends must not both be drawn at one edge.
        CHECK(axis.lo() <= row.lowest);
        CHECK(axis.hi() >= row.highest);
        const double at_lowest = axis.fraction(row.lowest);
        const double at_highest = axis.fraction(row.highest);
        REQUIRE(std::isfinite(at_lowest));
        REQUIRE(std::isfinite(at_highest));
        CHECK(at_lowest >= 0);
        CHECK(at_highest <= 1);
        CHECK(at_lowest <= at_highest);
        CHECK(axis.fraction(axis.lo()) == 0);
        CHECK(axis.fraction(axis.hi()) == 1);
        const double magnitude = std::max(std::abs(row.lowest), std::abs(row.highest));
        // A range counts as spread only if it is wide for its size and not close to the denormals.
        // 1e15 with 0.125 is not, since 0.125 is far below 1e9, so it must sit mid-plot like a
        // single value. Where the difference overflows to infinity, the test still comes out true,
        // as it should.
        const bool spread =
            row.highest - row.lowest > magnitude * 1e-6 && row.highest - row.lowest > 1e-290;
        if (spread)
            CHECK(at_highest - at_lowest > 0.25);
        else if (magnitude < most / 2)  // else there is no room beyond it
            CHECK((at_lowest > 0.1 && at_highest < 0.9));

        const auto& ticks = axis.ticks();
        const int asked = std::clamp(row.intervals, 2, ValueAxis::most_intervals);
        CHECK(ticks.size() >= 2);
        // N intervals have N + 1 ticks; the limit leaves room for two more, because the axis may
        // reach a step beyond the values at either end.
        CHECK(ticks.size() <= std::size_t(asked) + 3);
        // A set drops duplicates, so its size at the end shows whether any two ticks of the axis
        // share a label, not just neighbouring ones.
        std::set<std::string> labels;
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            INFO("tick ", i, ": ", ticks[i].label);
            const ValueAxis::Tick& tick = ticks[i];
            REQUIRE(std::isfinite(tick.value));
            CHECK(tick.value >= axis.lo());
            CHECK(tick.value <= axis.hi());
            if (i > 0)
                CHECK(tick.value > ticks[i - 1].value);
            REQUIRE_FALSE(tick.label.empty());
            CHECK(lowered(tick.label).find("nan") == std::string::npos);
            CHECK(lowered(tick.label).find("inf") == std::string::npos);
            // Twenty-four characters is the length of -1.7976931348623157e+308, a sign, 17 digits
            // with a point, and a three-digit exponent.
            CHECK(tick.label.size() <= 24);
            CHECK((tick.label.front() == '-') == (tick.value < 0));  // no "-0"
            // The label reads back as its tick, well within half a step.
            char* end = nullptr;
            const double read = std::strtod(tick.label.c_str(), &end);
            CHECK(*end == '\0');
            // Both sides are halved first because the difference of two values near DBL_MAX could
            // overflow. The check allows a quarter of a step: with steps of 0.5 a label may be off
            // by 0.125.
            CHECK(std::abs(read / 2 - tick.value / 2) <= axis.step() / 8);
            labels.insert(tick.label);
        }
        CHECK(labels.size() == ticks.size());
    }
}

TEST_CASE("a bound that is not a number is left out of the fit") {
    struct Row {
        std::string name;
        double lowest, highest;
        double within_lo, within_hi;  // the values the axis must hold
    };
    // One finite bound is fitted as if it were a single value. With none, or with the bounds the
    // wrong way round, the axis must hold 0 to 1 instead.
    const std::vector<Row> rows = {
        {"NaN below 3", not_a_number, 3, 3, 3},
        {"NaN above 3", 3, not_a_number, 3, 3},
        {"-Infinity below 7", -inf, 7, 7, 7},
        {"Infinity above -7", -7, inf, -7, -7},
        {"Infinity to Infinity", inf, inf, 0, 1},
        {"-Infinity to Infinity", -inf, inf, 0, 1},
        {"NaN and NaN", not_a_number, not_a_number, 0, 1},
        {"the lowest above the highest", 5, 1, 0, 1},
    };
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        const ValueAxis axis(row.lowest, row.highest, 8);
        REQUIRE(std::isfinite(axis.lo()));
        REQUIRE(std::isfinite(axis.hi()));
        CHECK(axis.lo() <= row.within_lo);
        CHECK(axis.hi() >= row.within_hi);
        // Not a range of its own around a value it should not hold.
        CHECK(axis.hi() - axis.lo() <= 10);
        CHECK(axis.ticks().size() >= 2);
    }
}

TEST_CASE("ticks are round numbers and read as the chart shows them") {
    struct Row {
        std::string name;
        double lowest, highest;
        int intervals;
        std::vector<std::string> labels;
    };
    // Labels share the decimals of the step, so 0 to 1 in steps of 0.5 reads "0.0" and "1.0", not
    // "0" and "1". The number of intervals is only a guide: 0 to 10 with 5 asked gives four steps
    // of 5, one of them beyond each end.
    const std::vector<Row> rows = {
        {"0 to 10 in 5", 0, 10, 5, {"-5", "0", "5", "10", "15"}},
        {"0 to 1 in 4", 0, 1, 4, {"-0.5", "0.0", "0.5", "1.0", "1.5"}},
        {"-0.03 to 0.03", -0.03, 0.03, 6, {"-0.04", "-0.02", "0.00", "0.02", "0.04"}},
        {"values around 1e308",
         float64(0xFFE1CCF385EBC8A0),
         float64(0x7FE1CCF385EBC8A0),
         8,
         {"-1.5e+308", "-1e+308", "-5e+307", "0", "5e+307", "1e+308", "1.5e+308"}},
    };
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        const ValueAxis axis(row.lowest, row.highest, row.intervals);
        std::vector<std::string> labels;
        for (const ValueAxis::Tick& tick : axis.ticks())
            labels.push_back(tick.label);
        // Comparing whole lists also pins the number of ticks and their order.
        CHECK(labels == row.labels);
    }
}
