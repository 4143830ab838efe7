#pragma once
// The value axis of the chart, without widgets: the range that the values in
// view are drawn in and its ticks, each with its label. Any finite values,
// up to the ends of a double, give a finite, ordered range and a bounded
// number of ticks whose labels read as numbers and differ from each other.

#include <string>
#include <vector>

namespace korvane::values {

class ValueAxis {
public:
    struct Tick {
        double value;
        std::string label;
    };

    // The axis for values from `lowest` to `highest`, with a little headroom,
    // cut into about `intervals` steps of 1, 2 or 5 times a power of ten. A
    // bound that is not finite (NaN, an infinity) is left out; with neither,
    // or `lowest` above `highest`, the axis of no values: 0 to 1.
    ValueAxis(double lowest, double highest, int intervals);

    // The range drawn: finite, lo() < hi(), and holding the values given.
    double lo() const { return lo_; }
    double hi() const { return hi_; }
    // The distance between two ticks.
    double step() const { return step_; }
    // In ascending order, within [lo(), hi()]: at least two, and at most a
    // few more than the intervals asked for.
    const std::vector<Tick>& ticks() const { return ticks_; }

    // Where `v` lies: 0 at lo(), 1 at hi(), beyond them outside; finite for
    // every finite `v`, also where hi() - lo() is more than a double holds.
    double fraction(double v) const;

    // The most intervals an axis is cut into, whatever is asked.
    static constexpr int most_intervals = 50;

private:
    double lo_ = 0;
    double hi_ = 1;
    double step_ = 0.5;
    std::vector<Tick> ticks_;
};

}  // namespace korvane::values
