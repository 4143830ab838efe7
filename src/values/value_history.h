#pragma once
// The kept values behind the chart, without widgets: every poll adds a sample
// of each series (one a shown value) at the wall clock's time, or a gap when
// the poll failed. Recent samples are kept as they came; older ones at a
// coarser resolution, per time bucket their minimum, maximum and last value,
// so that memory stays bounded however long it runs and a spike is never
// lost at any zoom. The chart asks it per pixel column.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace korvane::values {

// Milliseconds since the epoch on the wall clock: the chart's time axis.
using WallMs = std::int64_t;

// a / b rounded down, also before the epoch: the bucket (or day) a time is in.
inline WallMs floor_div(WallMs a, WallMs b) {
    const WallMs q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

class ValueHistory {
public:
    // What 125 series polled every 10 ms for 24 hours (and any longer run)
    // may take at most. How much of it each resolution keeps follows from the
    // budget and the series count.
    static constexpr std::size_t default_budget_bytes = 48u << 20;
    // The least that holds two entries at each resolution for `count`
    // series, which every chart gets whatever its budget, so that each
    // resolution answers for its time and the coarsest still merges: a few
    // hundred bytes a series (for 125, under 64 KiB, far below the default).
    static std::size_t least_budget(std::size_t count);
    explicit ValueHistory(std::size_t budget_bytes = default_budget_bytes);
    ~ValueHistory();
    ValueHistory(const ValueHistory&) = delete;
    ValueHistory& operator=(const ValueHistory&) = delete;

    // A new chart of `count` series: everything kept so far is forgotten.
    void start(std::size_t count);
    // Forgets every value, keeps the series.
    void clear();
    std::size_t series_count() const;

    // A poll at `t`: one value per series; none where it gave none. Times
    // only grow; a sample older than the last is dropped. A value that cannot
    // be drawn (NaN, an infinity) is no sample, so no minimum or maximum, but
    // its column says it lay there, and latest() and nearest() give it.
    void add(WallMs t, std::span<const std::optional<double>> values);
    // A failed poll at `t`: no line is drawn across it, and its place is kept.
    void add_gap(WallMs t);

    bool empty() const;
    // The first and the last time kept (a sample or a gap); 0 when empty.
    WallMs first_time() const;
    WallMs last_time() const;
    // The latest value of a series, as the legend shows it: the last that a
    // poll gave (a failed poll does not take it away).
    std::optional<double> latest(std::size_t series) const;

    // One pixel column of a series over its time range.
    struct Column {
        bool has_value = false;  // a sample lies in it
        double min = 0;
        double max = 0;
        double last = 0;   // the latest sample in it
        bool gap = false;  // a failed poll lies in it: no line across it
        // Values that cannot be drawn lie in it (in no minimum or maximum).
        bool nan = false;
        bool plus_infinity = false;
        bool minus_infinity = false;
    };
    // The series over [from, to), cut into `count` columns of equal time:
    // each from the coarsest buckets no wider than a column, or where those
    // reach no more, the finest resolution kept for its time. A time t lies
    // in column (t - from) * count / (to - from); a bucket lies in every
    // column from its first poll to its last, so nothing in it is lost. Any
    // range will do, to the ends of the clock.
    std::vector<Column> columns(std::size_t series, WallMs from, WallMs to,
                                std::size_t count) const;

    // The kept point of a series nearest to `t`, at the finest resolution kept
    // there (for a bucket: its last value at its time), if any lies within
    // `within` of it. Its value may be NaN or an infinity, as it came.
    struct Point {
        WallMs t;
        double value;
    };
    std::optional<Point> nearest(std::size_t series, WallMs t, WallMs within) const;
    // The gaps' times in [from, to), at the finest resolution kept there.
    std::vector<WallMs> gaps(WallMs from, WallMs to) const;
    // Every kept sample in [from, to), oldest first, at the finest resolution
    // kept for its time (a bucket gives its last values at its time, NaN and
    // the infinities as they came); a gap comes with no values.
    void for_each(
        WallMs from, WallMs to,
        const std::function<void(WallMs, std::span<const std::optional<double>>)>& visit) const;

    // What it holds now, in bytes: never more than the budget, or than
    // least_budget(series_count()) where the budget is smaller.
    std::size_t bytes_used() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace korvane::values
