// The kept values in levels: level 0 holds the polls as they came, each level
// above the same polls in time buckets of its resolution (per series the
// minimum, the maximum and the last value). Every level takes every poll, so
// each answers alone for the time it covers. The finer levels drop their
// oldest entry when full; the coarsest merges neighbours instead and doubles
// its resolution, so it covers everything since the start. Each level's
// capacity is its share of the budget, so memory stays within it however
// long it runs. The time axis (times and gap flags) is shared by all series.
// A value that cannot be drawn (NaN, an infinity) is no sample: each level
// keeps beside the samples which of them lay in an entry, per series.
#include "values/value_history.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane::values {

namespace {

constexpr WallMs no_time = std::numeric_limits<WallMs>::min();
// "No value of this series here" inside the levels.
constexpr double absent = std::numeric_limits<double>::quiet_NaN();

bool has(double v) {
    return !std::isnan(v);
}

// The levels from fine to coarse: the resolution each starts with (0: the
// polls as they came) and its share of the budget. With 125 series and the
// default budget that is about 2.5 minutes of polls at 10 ms, 65 minutes of
// 1 s buckets, 9 hours of 10 s buckets, and 53 hours of 1 min buckets before
// the last one first halves its resolution. The last is the one that merges.
struct LevelPlan {
    WallMs resolution_ms;
    std::size_t share_percent;
};
constexpr LevelPlan level_plans[] = {{0, 35}, {1000, 25}, {10000, 20}, {60000, 20}};
// A level holds at least this many entries, whatever the budget: with two
// the coarsest can merge, so every level answers for its time.
constexpr std::size_t min_entries = 2;
// A level's vectors grow in steps from here up to its capacity.
constexpr std::size_t first_allocation = 64;

struct Bucket {
    double min = absent;  // absent: no sample of the series in the bucket
    double max = absent;
    double last = absent;

    void take(double v) {
        if (!has(v))
            return;
        if (!has(min)) {
            min = max = v;
        } else {
            min = std::min(min, v);
            max = std::max(max, v);
        }
        last = v;
    }
    void take(const Bucket& newer) {
        if (!has(newer.min))
            return;
        if (!has(min)) {
            *this = newer;
            return;
        }
        min = std::min(min, newer.min);
        max = std::max(max, newer.max);
        last = newer.last;
    }
};

// Per series and entry, what it held that cannot be drawn: which of NaN,
// Infinity and -Infinity lay in it (the low bits) and, in the high bits, the
// kind of its last value where that was one of them (0: a number or none).
using Marks = std::uint8_t;
constexpr Marks nan_in = 1;
constexpr Marks plus_infinity_in = 2;
constexpr Marks minus_infinity_in = 4;
constexpr Marks kinds_in = 7;
constexpr int last_shift = 4;

// The marks of one value: none for a number.
Marks marks_of(double v) {
    if (std::isfinite(v))
        return 0;
    const Marks kind = std::isnan(v) ? nan_in : v > 0 ? plus_infinity_in : minus_infinity_in;
    return Marks(kind | kind << last_shift);
}

// An entry's marks after a newer value (or a newer entry's) that has these
// marks; `newer_has_value`: it gave a number or a mark at all.
Marks merged_marks(Marks older, Marks newer, bool newer_has_value) {
    const Marks kinds = Marks((older | newer) & kinds_in);
    return Marks(kinds | ((newer_has_value ? newer : older) & ~kinds_in));
}

// The last value where it could not be drawn; none where it was a number.
std::optional<double> last_not_drawn(Marks marks) {
    switch (marks >> last_shift) {
        case nan_in:
            return std::numeric_limits<double>::quiet_NaN();
        case plus_infinity_in:
            return std::numeric_limits<double>::infinity();
        case minus_infinity_in:
            return -std::numeric_limits<double>::infinity();
        default:
            return std::nullopt;
    }
}

// An entry's flags: a failed poll lies in it; its last poll failed.
constexpr std::uint8_t gap_in = 1;
constexpr std::uint8_t ends_in_gap = 2;

std::uint8_t merged_flags(std::uint8_t older, std::uint8_t newer) {
    return std::uint8_t((older | newer) & gap_in) | std::uint8_t(newer & ends_in_gap);
}

// One level: a ring of entries (the coarsest never wraps: it merges).
struct Level {
    WallMs resolution = 0;  // 0: the polls as they came
    bool merges = false;
    std::size_t capacity = 0;
    std::size_t head = 0;  // the slot of the oldest entry
    std::size_t count = 0;
    // Every poll from this time on is in this level (older ones were dropped).
    WallMs complete_from = no_time;
    std::vector<WallMs> times;   // an entry's time: its (last) poll's
    std::vector<WallMs> starts;  // a bucket's first poll's time
    std::vector<std::uint8_t> flags;
    std::vector<std::vector<double>> samples;  // level 0: per series
    std::vector<std::vector<Bucket>> buckets;  // the others: per series
    std::vector<std::vector<Marks>> marks;     // every level: per series

    bool raw() const { return resolution == 0; }
    // What one entry takes with `series` series.
    std::size_t entry_bytes(std::size_t series) const {
        return raw() ? sizeof(WallMs) + sizeof(std::uint8_t) +
                           series * (sizeof(double) + sizeof(Marks))
                     : 2 * sizeof(WallMs) + sizeof(std::uint8_t) +
                           series * (sizeof(Bucket) + sizeof(Marks));
    }
    std::size_t slot(std::size_t i) const {
        const std::size_t p = head + i;
        return p >= capacity ? p - capacity : p;
    }
    WallMs time(std::size_t i) const { return times[slot(i)]; }
    bool covers(WallMs t) const { return complete_from <= t; }

    // The first entry at or after `t`.
    std::size_t lower_bound(WallMs t) const {
        std::size_t lo = 0;
        std::size_t hi = count;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (time(mid) < t)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    // The series' value at an entry as a point: a sample, or a bucket's
    // last, also where it cannot be drawn; absent where it had none.
    double point(std::size_t series, std::size_t s) const {
        if (const std::optional<double> not_drawn = last_not_drawn(marks[series][s]))
            return *not_drawn;
        return raw() ? samples[series][s] : buckets[series][s].last;
    }
    // Whether the series gave a value at an entry, a number or not.
    bool has_value(std::size_t series, std::size_t s) const {
        return (marks[series][s] & kinds_in) != 0 ||
               has(raw() ? samples[series][s] : buckets[series][s].min);
    }

    std::size_t bytes() const {
        std::size_t n = (times.capacity() + starts.capacity()) * sizeof(WallMs) + flags.capacity() +
                        samples.capacity() * sizeof(samples[0]) +
                        buckets.capacity() * sizeof(buckets[0]) +
                        marks.capacity() * sizeof(marks[0]);
        for (const auto& v : samples)
            n += v.capacity() * sizeof(double);
        for (const auto& v : buckets)
            n += v.capacity() * sizeof(Bucket);
        for (const auto& v : marks)
            n += v.capacity() * sizeof(Marks);
        return n;
    }

    // A slot for a new newest entry, emptied; the oldest goes when it is full.
    std::size_t append() {
        if (count < capacity) {
            // Not wrapped yet: head is 0 and the vectors hold `count` entries.
            if (times.size() == times.capacity()) {
                const std::size_t more =
                    std::min(capacity, std::max(first_allocation, 2 * times.capacity()));
                times.reserve(more);
                if (!raw())
                    starts.reserve(more);
                flags.reserve(more);
                for (auto& v : samples)
                    v.reserve(more);
                for (auto& v : buckets)
                    v.reserve(more);
                for (auto& v : marks)
                    v.reserve(more);
            }
            times.push_back(0);
            if (!raw())
                starts.push_back(0);
            flags.push_back(0);
            for (auto& v : samples)
                v.push_back(absent);
            for (auto& v : buckets)
                v.push_back(Bucket{});
            for (auto& v : marks)
                v.push_back(0);
            return count++;
        }
        const std::size_t s = head;
        complete_from = times[s] + 1;
        head = head + 1 == capacity ? 0 : head + 1;
        flags[s] = 0;
        for (auto& v : samples)
            v[s] = absent;
        for (auto& v : buckets)
            v[s] = Bucket{};
        for (auto& v : marks)
            v[s] = 0;
        return s;
    }

    // The coarsest level when full: neighbours that share a bucket of twice
    // the resolution become one.
    void halve() {
        resolution *= 2;
        std::size_t out = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (out > 0 &&
                floor_div(times[out - 1], resolution) == floor_div(times[i], resolution)) {
                times[out - 1] = times[i];
                flags[out - 1] = merged_flags(flags[out - 1], flags[i]);
                for (std::size_t k = 0; k < buckets.size(); ++k) {
                    marks[k][out - 1] =
                        merged_marks(marks[k][out - 1], marks[k][i], has_value(k, i));
                    buckets[k][out - 1].take(buckets[k][i]);
                }
            } else {
                times[out] = times[i];
                starts[out] = starts[i];
                flags[out] = flags[i];
                for (auto& v : buckets)
                    v[out] = v[i];
                for (auto& v : marks)
                    v[out] = v[i];
                ++out;
            }
        }
        count = out;
        times.resize(out);
        starts.resize(out);
        flags.resize(out);
        for (auto& v : buckets)
            v.resize(out);
        for (auto& v : marks)
            v.resize(out);
    }

    // A poll's value of a series into the bucket at slot s.
    void take(std::size_t series, std::size_t s, double value, Marks value_marks) {
        buckets[series][s].take(value);
        marks[series][s] =
            merged_marks(marks[series][s], value_marks, has(value) || value_marks != 0);
    }
};

}  // namespace

struct ValueHistory::State {
    std::size_t budget = 0;
    std::size_t fixed_bytes = 0;  // what holds the entries, without any
    std::size_t series = 0;
    std::vector<Level> levels;
    std::vector<std::optional<double>> latest;
    // Times are kept relative to the first poll's minute, so that every
    // bucket key is positive and the coarsest level's merging always ends.
    WallMs origin = 0;
    WallMs first = 0;  // the first poll, kept in the coarsest level's first bucket
    WallMs last = 0;
    bool any = false;

    // The values of the poll being taken, absent where none or where they
    // cannot be drawn, and their marks: members, so that a poll allocates
    // nothing.
    std::vector<double> polled;
    std::vector<Marks> polled_marks;
    // Per series: a value that cannot be drawn came since the start, so its
    // marks are worth reading (most charts never have one).
    std::vector<std::uint8_t> ever_marked;

    // A poll (its values in `polled`) or a failed poll into every level.
    void take(WallMs t, bool gap) {
        if (!any) {
            origin = floor_div(t, 60000) * 60000;
            first = t - origin;
            any = true;
        }
        last = t;
        const WallMs rel = t - origin;
        const std::uint8_t poll_flags = gap ? std::uint8_t(gap_in | ends_in_gap) : 0;
        for (Level& level : levels) {
            if (level.raw()) {
                const std::size_t s = level.append();
                level.times[s] = rel;
                level.flags[s] = poll_flags;
                for (std::size_t i = 0; i < series && !gap; ++i) {
                    level.samples[i][s] = polled[i];
                    level.marks[i][s] = polled_marks[i];
                }
                continue;
            }
            for (;;) {
                if (level.count > 0) {
                    const std::size_t s = level.slot(level.count - 1);
                    if (floor_div(level.times[s], level.resolution) ==
                        floor_div(rel, level.resolution)) {
                        level.times[s] = rel;
                        level.flags[s] = merged_flags(level.flags[s], poll_flags);
                        for (std::size_t i = 0; i < series && !gap; ++i)
                            level.take(i, s, polled[i], polled_marks[i]);
                        break;
                    }
                }
                if (level.merges && level.count == level.capacity) {
                    level.halve();
                    continue;
                }
                const std::size_t s = level.append();
                level.times[s] = rel;
                level.starts[s] = rel;
                level.flags[s] = poll_flags;
                for (std::size_t i = 0; i < series && !gap; ++i)
                    level.take(i, s, polled[i], polled_marks[i]);
                break;
            }
        }
    }

    // The finest level that holds every poll at `rel`.
    std::size_t finest_covering(WallMs rel) const {
        for (std::size_t i = 0; i < levels.size(); ++i) {
            if (levels[i].covers(rel))
                return i;
        }
        return levels.size() - 1;
    }

    // [from, to) (relative) cut where the finest level that holds it changes:
    // visit(level, from, to) in time order.
    template <class Visit>
    void segments(WallMs from, WallMs to, const Visit& visit) const {
        WallMs t = from;
        while (t < to) {
            const std::size_t level = finest_covering(t);
            WallMs end = to;
            for (std::size_t i = 0; i < level; ++i)
                end = std::min(end, levels[i].complete_from);
            visit(levels[level], t, end);
            t = end;
        }
    }

    // Relative times, saturated, for a query's bounds.
    WallMs rel(WallMs t) const {
        if (origin > 0 && t < std::numeric_limits<WallMs>::min() + origin)
            return std::numeric_limits<WallMs>::min();
        if (origin < 0 && t > std::numeric_limits<WallMs>::max() + origin)
            return std::numeric_limits<WallMs>::max();
        return t - origin;
    }
};

ValueHistory::ValueHistory(std::size_t budget_bytes) : state_(std::make_unique<State>()) {
    state_->budget = budget_bytes;
    start(0);
}

ValueHistory::~ValueHistory() = default;

void ValueHistory::start(std::size_t count) {
    State& st = *state_;
    st.series = count;
    st.any = false;
    st.origin = 0;
    st.first = 0;
    st.last = 0;
    std::vector<std::optional<double>>(count).swap(st.latest);
    std::vector<double>(count, absent).swap(st.polled);
    std::vector<Marks>(count, 0).swap(st.polled_marks);
    std::vector<std::uint8_t>(count, 0).swap(st.ever_marked);
    std::vector<Level> levels(std::size(level_plans));
    for (std::size_t i = 0; i < levels.size(); ++i) {
        levels[i].resolution = level_plans[i].resolution_ms;
        levels[i].merges = i + 1 == levels.size();
        if (levels[i].raw())
            levels[i].samples = std::vector<std::vector<double>>(count);
        else
            levels[i].buckets = std::vector<std::vector<Bucket>>(count);
        levels[i].marks = std::vector<std::vector<Marks>>(count);
    }
    st.levels.swap(levels);
    // What the entries may take: the budget less what holds them. Each
    // level's least comes first; the rest is shared out by the plan.
    st.fixed_bytes = bytes_used();
    const std::size_t available = st.budget > st.fixed_bytes ? st.budget - st.fixed_bytes : 0;
    std::size_t least = 0;
    for (const Level& level : st.levels)
        least += min_entries * level.entry_bytes(count);
    const std::size_t shared = available > least ? available - least : 0;
    for (std::size_t i = 0; i < st.levels.size(); ++i) {
        Level& level = st.levels[i];
        level.capacity =
            min_entries + shared / 100 * level_plans[i].share_percent / level.entry_bytes(count);
    }
}

std::size_t ValueHistory::least_budget(std::size_t count) {
    ValueHistory probe(0);
    probe.start(count);
    std::size_t least = probe.state_->fixed_bytes;
    for (const Level& level : probe.state_->levels)
        least += min_entries * level.entry_bytes(count);
    return least;
}

void ValueHistory::clear() {
    start(state_->series);
}

std::size_t ValueHistory::series_count() const {
    return state_->series;
}

void ValueHistory::add(WallMs t, std::span<const std::optional<double>> values) {
    State& st = *state_;
    if (st.any && t < st.last)
        return;
    // What cannot be drawn (NaN, an infinity) is no sample, but marked where
    // it lay, and it is the latest value still.
    for (std::size_t i = 0; i < st.series; ++i) {
        const std::optional<double> value = i < values.size() ? values[i] : std::nullopt;
        if (value)
            st.latest[i] = value;
        st.polled[i] = value && std::isfinite(*value) ? *value : absent;
        st.polled_marks[i] = value ? marks_of(*value) : 0;
        st.ever_marked[i] |= st.polled_marks[i] != 0 ? 1 : 0;
    }
    st.take(t, false);
}

void ValueHistory::add_gap(WallMs t) {
    State& st = *state_;
    if (st.any && t < st.last)
        return;
    st.take(t, true);
}

bool ValueHistory::empty() const {
    return !state_->any;
}

WallMs ValueHistory::first_time() const {
    const State& st = *state_;
    return st.any ? st.first + st.origin : 0;
}

WallMs ValueHistory::last_time() const {
    return state_->any ? state_->last : 0;
}

std::optional<double> ValueHistory::latest(std::size_t series) const {
    if (series >= state_->series)
        return std::nullopt;
    return state_->latest[series];
}

std::vector<ValueHistory::Column> ValueHistory::columns(std::size_t series, WallMs from, WallMs to,
                                                        std::size_t count) const {
    const State& st = *state_;
    std::vector<Column> result(count);
    if (!st.any || count == 0 || to <= from || series >= st.series)
        return result;
    const WallMs start = st.rel(from);
    // The span in unsigned arithmetic: from the first time of the clock to
    // its last it is more than a WallMs holds.
    const std::uint64_t span = std::uint64_t(st.rel(to)) - std::uint64_t(start);
    // Column k begins at start + ceil(k * span / count), so a time t lies in
    // column floor((t - start) * count / span), as the chart maps it.
    std::vector<WallMs> bounds(count + 1);
    for (std::size_t k = 0; k <= count; ++k) {
        const auto product = static_cast<unsigned __int128>(k) * span;
        const auto offset = std::uint64_t((product + count - 1) / count);
        bounds[k] = WallMs(std::uint64_t(start) + offset);
    }
    // The coarsest level whose buckets are no wider than a column: the
    // fewest entries that still give each column its own.
    const double column_ms = double(span) / double(count);
    std::size_t suited = 0;
    for (std::size_t i = 0; i < st.levels.size(); ++i) {
        if (double(st.levels[i].resolution) <= column_ms)
            suited = i;
    }
    // For a column: the suited level if it holds all of the column's time,
    // else the finest of those that do.
    const auto level_for = [&](WallMs t) {
        for (std::size_t i = suited + 1; i-- > 0;) {
            if (st.levels[i].covers(t))
                return i;
        }
        for (std::size_t i = suited + 1; i < st.levels.size(); ++i) {
            if (st.levels[i].covers(t))
                return i;
        }
        return st.levels.size() - 1;
    };
    const auto take = [](Column& column, double lo, double hi, double last, std::uint8_t flags) {
        if (flags & gap_in)
            column.gap = true;
        if (!has(lo))
            return;
        if (!column.has_value) {
            column.has_value = true;
            column.min = lo;
            column.max = hi;
        } else {
            column.min = std::min(column.min, lo);
            column.max = std::max(column.max, hi);
        }
        column.last = last;
    };
    // Apart from take(), and only for a series that ever had one: a redraw
    // of numbers alone pays nothing for them.
    const auto mark = [](Column& column, Marks marks) {
        column.nan = column.nan || (marks & nan_in);
        column.plus_infinity = column.plus_infinity || (marks & plus_infinity_in);
        column.minus_infinity = column.minus_infinity || (marks & minus_infinity_in);
    };

    const bool marked = st.ever_marked[series] != 0;
    // Runs of columns that one level answers for.
    for (std::size_t ka = 0; ka < count;) {
        const std::size_t chosen = level_for(bounds[ka]);
        std::size_t kb = ka + 1;
        while (kb < count && level_for(bounds[kb]) == chosen)
            ++kb;
        const Level& level = st.levels[chosen];
        std::size_t k = ka;
        for (std::size_t i = level.lower_bound(bounds[ka]); i < level.count; ++i) {
            const std::size_t s = level.slot(i);
            const WallMs t = level.times[s];
            // A bucket's polls lie between its first and its last: it
            // belongs to every column of that stretch, also where it is wider
            // than a column, so that nothing in it is lost at any zoom.
            const WallMs first = level.raw() ? t : level.starts[s];
            if (first >= bounds[kb])
                break;
            while (k + 1 < kb && bounds[k + 1] <= t)
                ++k;
            for (std::size_t j = k + 1; j-- > ka;) {
                if (level.raw()) {
                    const double v = level.samples[series][s];
                    take(result[j], v, v, v, level.flags[s]);
                } else {
                    const Bucket& b = level.buckets[series][s];
                    take(result[j], b.min, b.max, b.last, level.flags[s]);
                }
                if (marked)
                    mark(result[j], level.marks[series][s]);
                if (bounds[j] <= first)
                    break;
            }
        }
        ka = kb;
    }
    return result;
}

std::optional<ValueHistory::Point> ValueHistory::nearest(std::size_t series, WallMs t,
                                                         WallMs within) const {
    const State& st = *state_;
    if (!st.any || series >= st.series || within < 0)
        return std::nullopt;
    const WallMs at = st.rel(t);
    // How far apart two times of the clock are, also from one end to the
    // other; a kept time is taken back to the clock's (where it fits).
    const auto apart = [](WallMs later, WallMs earlier) {
        return std::uint64_t(later) - std::uint64_t(earlier);
    };
    const auto reach = std::uint64_t(within);
    const Level& level = st.levels[st.finest_covering(at)];
    const std::size_t index = level.lower_bound(at);
    std::optional<Point> best;
    for (std::size_t i = index; i < level.count; ++i) {
        const std::size_t s = level.slot(i);
        const WallMs kept = level.times[s] + st.origin;
        if (apart(kept, t) > reach)
            break;
        if (level.has_value(series, s)) {
            best = Point{kept, level.point(series, s)};
            break;
        }
    }
    for (std::size_t i = index; i-- > 0;) {
        const std::size_t s = level.slot(i);
        const WallMs kept = level.times[s] + st.origin;
        if (apart(t, kept) > reach)
            break;
        if (best && apart(t, kept) >= apart(best->t, t))
            break;
        if (level.has_value(series, s)) {
            best = Point{kept, level.point(series, s)};
            break;
        }
    }
    return best;
}

std::vector<WallMs> ValueHistory::gaps(WallMs from, WallMs to) const {
    const State& st = *state_;
    std::vector<WallMs> found;
    if (!st.any || to <= from)
        return found;
    st.segments(st.rel(from), st.rel(to), [&](const Level& level, WallMs a, WallMs b) {
        for (std::size_t i = level.lower_bound(a); i < level.count; ++i) {
            const std::size_t s = level.slot(i);
            if (level.times[s] >= b)
                break;
            if (level.flags[s] & gap_in)
                found.push_back(level.times[s] + st.origin);
        }
    });
    return found;
}

void ValueHistory::for_each(
    WallMs from, WallMs to,
    const std::function<void(WallMs, std::span<const std::optional<double>>)>& visit) const {
    const State& st = *state_;
    if (!st.any || to <= from)
        return;
    std::vector<std::optional<double>> values(st.series);
    st.segments(st.rel(from), st.rel(to), [&](const Level& level, WallMs a, WallMs b) {
        for (std::size_t i = level.lower_bound(a); i < level.count; ++i) {
            const std::size_t s = level.slot(i);
            if (level.times[s] >= b)
                break;
            if (level.flags[s] & ends_in_gap) {
                visit(level.times[s] + st.origin, {});
                continue;
            }
            for (std::size_t k = 0; k < st.series; ++k) {
                values[k] =
                    level.has_value(k, s) ? std::optional<double>(level.point(k, s)) : std::nullopt;
            }
            visit(level.times[s] + st.origin, values);
        }
    });
}

std::size_t ValueHistory::bytes_used() const {
    const State& st = *state_;
    std::size_t n = sizeof(State) + st.latest.capacity() * sizeof(st.latest[0]) +
                    st.polled.capacity() * sizeof(double) +
                    st.polled_marks.capacity() * sizeof(Marks) + st.ever_marked.capacity() +
                    st.levels.capacity() * sizeof(Level);
    for (const Level& level : st.levels)
        n += level.bytes();
    return n;
}

}  // namespace korvane::values
