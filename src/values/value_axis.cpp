// The axis is worked out in halves where a difference could pass the largest
// double (-1e308 to 1e308 spans 2e308): hi / 2 - lo / 2 always fits.
#include "values/value_axis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace korvane::values {
namespace {

constexpr double largest = std::numeric_limits<double>::max();
// The finest span an axis has: well above the denormals, where a double
// keeps few digits, and no finer than 13 digits of the values can tell.
constexpr double finest_span = 1e-300;
constexpr double finest_relative_span = 1e-12;
// Labels in fixed notation below this, with up to this many decimals.
constexpr double largest_fixed = 1e12;
constexpr int most_decimals = 6;

double saturated(double v) {
    return std::clamp(v, -largest, largest);
}

// The smallest of 1, 2 or 5 times a power of ten that is no smaller than
// `raw` (a positive, finite number); the largest power of ten a double holds
// where that would pass the largest double.
double round_step(double raw) {
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        const double step = m * power;
        if (!std::isfinite(step))
            break;
        if (step >= raw * (1 - 1e-9))
            return step;
    }
    return 1e308;
}

std::string text_of(double v, bool fixed, int digits) {
    char text[48];
    std::snprintf(text, sizeof text, fixed ? "%.*f" : "%.*g", digits, v);
    return text;
}

int exponent_of(double v) {
    return int(std::floor(std::log10(std::abs(v)) + 1e-9));
}

}  // namespace

ValueAxis::ValueAxis(double lowest, double highest, int intervals) {
    double lo = std::isfinite(lowest) ? lowest : highest;
    double hi = std::isfinite(highest) ? highest : lowest;
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) {
        lo = 0;
        hi = 1;
    }
    // One value: a range of its own around it.
    if (lo == hi) {
        const double pad = lo != 0 ? std::abs(lo) / 20 : 1;
        lo = saturated(lo - pad);
        hi = saturated(hi + pad);
    }
    // Headroom: 5 % of the span on each side.
    const double headroom = (hi / 2 - lo / 2) / 10;
    lo = saturated(lo - headroom);
    hi = saturated(hi + headroom);
    // No finer than a double's digits can label, around the middle.
    const double magnitude = std::max(std::abs(lo), std::abs(hi));
    const double finest = std::max(finest_span, magnitude * finest_relative_span);
    if (hi / 2 - lo / 2 < finest / 2) {
        const double middle = lo / 2 + hi / 2;
        lo = saturated(middle - finest / 2);
        hi = saturated(middle + finest / 2);
    }

    intervals = std::clamp(intervals, 2, most_intervals);
    step_ = round_step((hi / 2 - lo / 2) / intervals * 2);
    // Out to the ticks around the values, where a double still holds them.
    double lo_tick = std::floor(lo / step_) * step_;
    if (lo_tick > lo)
        lo_tick -= step_;
    double hi_tick = std::ceil(hi / step_) * step_;
    if (hi_tick < hi)
        hi_tick += step_;
    lo_ = std::isfinite(lo_tick) ? lo_tick : lo;
    hi_ = std::isfinite(hi_tick) ? hi_tick : hi;

    // Every multiple of the step in the range: exact multiples, not sums,
    // so that 0 is 0 and no tick drifts.
    std::vector<double> values;
    const double first = std::ceil(lo_ / step_);
    const double last = std::floor(hi_ / step_);
    for (double k = first; k <= last && values.size() < std::size_t(2 * most_intervals); ++k) {
        const double v = k == 0 ? 0.0 : k * step_;
        if (v >= lo_ && v <= hi_ && (values.empty() || v > values.back()))
            values.push_back(v);
    }

    // Fixed decimals read best; beyond them a mantissa and an exponent, with
    // the digits that tell one tick from the next.
    double widest = step_;
    for (const double v : values)
        widest = std::max(widest, std::abs(v));
    const int step_exponent = exponent_of(step_);
    const bool fixed = widest < largest_fixed && -step_exponent <= most_decimals;
    int digits = fixed ? std::max(0, -step_exponent)
                       : std::clamp(exponent_of(widest) - step_exponent + 1, 1, 17);
    std::vector<std::string> labels;
    for (;;) {
        labels.clear();
        bool distinct = true;
        for (const double v : values) {
            labels.push_back(text_of(v, fixed, digits));
            if (labels.size() > 1 && labels.back() == labels[labels.size() - 2])
                distinct = false;
        }
        if (distinct || digits >= 17)
            break;
        ++digits;
    }
    for (std::size_t i = 0; i < values.size(); ++i)
        ticks_.push_back({values[i], labels[i]});
}

double ValueAxis::fraction(double v) const {
    return (v / 2 - lo_ / 2) / (hi_ / 2 - lo_ / 2);
}

}  // namespace korvane::values
