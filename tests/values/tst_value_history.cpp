// The chart's kept values: each poll in its bucket with the minimum, maximum
// and last value, also once it has moved from the polls as they came into
// coarse buckets; failed polls; the queries; and the bound on memory.
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "values/value_history.h"

using korvane::values::ValueHistory;
using korvane::values::WallMs;

namespace {

using Values = std::vector<std::optional<double>>;
using Column = ValueHistory::Column;

// A whole minute of the wall clock: 2023-11-14 22:13:00 UTC.
constexpr WallMs t0 = 1'699'999'980'000;
constexpr WallMs second = 1000;
constexpr WallMs minute = 60 * second;
constexpr WallMs hour = 60 * minute;
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

struct Expected {
    bool has_value = false;
    double min = 0;
    double max = 0;
    double last = 0;
    bool gap = false;
};
constexpr Expected nothing{};
constexpr Expected only_gap{false, 0, 0, 0, true};
Expected span(double min, double max, double last, bool gap = false) {
    return {true, min, max, last, gap};
}

void check_column(const Column& got, const Expected& want) {
    CHECK(got.has_value == want.has_value);
    CHECK(got.gap == want.gap);
    if (got.has_value && want.has_value) {
        CHECK(got.min == want.min);
        CHECK(got.max == want.max);
        CHECK(got.last == want.last);
    }
}

void check_columns(const std::vector<Column>& got, const std::vector<Expected>& want) {
    REQUIRE(got.size() == want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        INFO("column ", k);
        check_column(got[k], want[k]);
    }
}

// `count` polls `step` ms apart from `from`, every series at `value`.
void fill(ValueHistory& history, WallMs from, WallMs step, long count, double value = 0) {
    const Values values(history.series_count(), value);
    for (long i = 0; i < count; ++i)
        history.add(from + i * step, values);
}

std::size_t points_in(const ValueHistory& history, WallMs from, WallMs to) {
    std::size_t n = 0;
    history.for_each(from, to, [&](WallMs, std::span<const std::optional<double>>) { ++n; });
    return n;
}

}  // namespace

TEST_CASE(
    "each poll lands in its bucket with the minimum, maximum and last, also in coarse "
    "buckets") {
    // 300 polls 100 ms apart from t0 (30 s); series 0 as the row says, series
    // 1 always 42. Then polls an hour later push them out of the polls kept
    // as they came (300 s more at 100 ms) and further, into the coarsest
    // buckets (a day at 1 s).
    struct Row {
        std::string name;
        std::function<std::optional<double>(int)> value;  // series 0 at poll i
        std::function<bool(int)> fails;                   // poll i failed
        std::vector<Expected> ten_seconds;                // three columns of 10 s from t0
        Expected whole;                                   // one column of the hour from t0
    };
    const auto never = [](int) { return false; };
    const std::vector<Row> rows = {
        {"a ramp",
         [](int i) { return double(i / 10); },
         never,
         {span(0, 9, 9), span(10, 19, 19), span(20, 29, 29)},
         span(0, 29, 29)},
        {"one spike in a flat line",
         [](int i) { return i == 123 ? 500.0 : 5.0; },
         never,
         {span(5, 5, 5), span(5, 500, 5), span(5, 5, 5)},
         span(5, 500, 5)},
        {"the last is the latest, not the largest",
         [](int i) { return i % 2 == 0 ? double(i) : double(-i); },
         never,
         {span(-99, 98, -99), span(-199, 198, -199), span(-299, 298, -299)},
         span(-299, 298, -299)},
        {"fractions below zero",
         [](int i) { return 0.25 * (i % 4) - 1000; },
         never,
         {span(-1000, -999.25, -999.25), span(-1000, -999.25, -999.25),
          span(-1000, -999.25, -999.25)},
         span(-1000, -999.25, -999.25)},
        {"no value of the series for 10 s",
         [](int i) { return i >= 100 && i < 200 ? std::nullopt : std::optional<double>(7); },
         never,
         {span(7, 7, 7), nothing, span(7, 7, 7)},
         span(7, 7, 7)},
        {"one failed poll",
         [](int) { return 1.0; },
         [](int i) { return i == 250; },
         {span(1, 1, 1), span(1, 1, 1), span(1, 1, 1, true)},
         span(1, 1, 1, true)},
        {"failed polls for 10 s",
         [](int) { return 2.0; },
         [](int i) { return i < 100; },
         {only_gap, span(2, 2, 2), span(2, 2, 2)},
         span(2, 2, 2, true)},
    };
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        ValueHistory history(64 * 1024);
        history.start(2);
        for (int i = 0; i < 300; ++i) {
            if (row.fails(i))
                history.add_gap(t0 + i * 100);
            else
                history.add(t0 + i * 100, Values{row.value(i), 42.0});
        }
        const auto check_series_1 = [&](const std::vector<Column>& got) {
            for (std::size_t k = 0; k < got.size(); ++k) {
                INFO("series 1, column ", k);
                if (got[k].has_value)
                    check_column(got[k], span(42, 42, 42, got[k].gap));
            }
        };

        {
            INFO("as polled");
            // One column a poll: each holds its poll alone.
            const auto polls = history.columns(0, t0, t0 + 30 * second, 300);
            for (int i = 0; i < 300; ++i) {
                INFO("poll ", i);
                const std::optional<double> v = row.value(i);
                check_column(polls[i], row.fails(i) ? only_gap : v ? span(*v, *v, *v) : nothing);
            }
            check_columns(history.columns(0, t0, t0 + 30 * second, 3), row.ten_seconds);
            check_columns(history.columns(0, t0, t0 + hour, 1), {row.whole});
            check_series_1(history.columns(1, t0, t0 + 30 * second, 3));
        }
        fill(history, t0 + hour, 100, 3000);
        {
            INFO("in buckets");
            // Buckets of a second or more: at most 30 in the 30 s.
            CHECK(points_in(history, t0, t0 + 30 * second) <= 30);
            check_columns(history.columns(0, t0, t0 + 30 * second, 3), row.ten_seconds);
            check_columns(history.columns(0, t0, t0 + hour, 1), {row.whole});
            check_series_1(history.columns(1, t0, t0 + 30 * second, 3));
        }
        fill(history, t0 + hour + 300 * second, 1000, 24 * 3600);
        {
            INFO("in the coarsest buckets");
            // Buckets of a minute or more, from the first poll's minute: one.
            CHECK(points_in(history, t0, t0 + 30 * second) == 1);
            check_columns(history.columns(0, t0, t0 + hour, 1), {row.whole});
            // A bucket's point is its last value at its last poll's time.
            const auto point = history.nearest(0, t0, hour);
            REQUIRE(point.has_value());
            CHECK(point->t == t0 + 29'900);
            CHECK(point->value == row.whole.last);
        }
    }
}

TEST_CASE("a spike shows in its column at every zoom, also after it moved into coarse buckets") {
    // A flat line of 5 polled every 100 ms for 12 hours; 500 in one poll
    // two hours in.
    const WallMs spike = t0 + 2 * hour + 12'300;
    ValueHistory history(32 * 1024);
    history.start(1);
    fill(history, t0, 100, (spike - t0) / 100, 5);
    history.add(spike, Values{500.0});
    fill(history, spike + 100, 100, (t0 + 12 * hour - spike) / 100, 5);
    REQUIRE(history.last_time() >= t0 + 12 * hour);

    struct Row {
        std::string name;
        WallMs from, to;
        std::size_t count;
    };
    const WallMs end = history.last_time() + 1;
    const std::vector<Row> rows = {
        {"everything in one column", t0, end, 1},
        {"everything in 7 columns", t0, end, 7},
        {"everything in 800 columns", t0, end, 800},
        {"everything in 5000 columns", t0, end, 5000},
        {"an hour around it in 800 columns", spike - 30 * minute, spike + 30 * minute, 800},
        {"a minute around it in 800 columns", spike - 30 * second, spike + 30 * second, 800},
        {"a second around it in 100 columns", spike - 500, spike + 500, 100},
    };
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        const auto columns = history.columns(0, row.from, row.to, row.count);
        // The column that holds the spike's time, as the chart maps it.
        const auto k = std::size_t((spike - row.from) * WallMs(row.count) / (row.to - row.from));
        REQUIRE(k < columns.size());
        CHECK(columns[k].has_value);
        CHECK(columns[k].max == 500);
        CHECK(columns[k].min == 5);
        if (row.from == t0 && row.count > 1) {
            // Far from it the line is flat.
            CHECK(columns.front().max == 5);
            CHECK(columns.back().max == 5);
        }
    }
}

TEST_CASE("the coarsest buckets keep the minimum, maximum and failed polls as they merge") {
    // A sawtooth 0 to 599 over 10 minutes, polled every second for 48 hours
    // into 16 KiB: the coarsest level halves its resolution again and again.
    // One poll dips to -1000 at 7 h, one fails at 19 h, one reaches 9000 at 41 h.
    const WallMs dip = t0 + 7 * hour + 123 * second;
    const WallMs peak = t0 + 41 * hour + 321 * second;
    const WallMs failed = t0 + 19 * hour + 12 * minute + 45 * second;
    ValueHistory history(16 << 10);
    history.start(1);
    for (long i = 0; i < 48 * 3600; ++i) {
        const WallMs t = t0 + i * second;
        if (t == failed)
            history.add_gap(t);
        else
            history.add(t, Values{t == dip ? -1000.0 : t == peak ? 9000.0 : double(i % 600)});
    }
    // Three columns of 16 hours: a whole number of buckets of up to 64 min
    // from the first poll's minute, so no bucket reaches into two.
    check_columns(history.columns(0, t0, t0 + 48 * hour, 3),
                  {span(-1000, 599, 599), span(0, 599, 599, true), span(0, 9000, 599)});
    CHECK(history.gaps(t0, t0 + 48 * hour).size() == 1);
}

TEST_CASE("a failed poll marks its column, with values on either side") {
    // Polls every 100 ms for 10 s at 1, some of them failed.
    struct Row {
        std::string name;
        std::vector<int> failed;                 // poll indices
        std::vector<std::size_t> gap_seconds;    // the 1 s columns that say gap
        std::vector<std::size_t> empty_seconds;  // ... and hold no value
    };
    const std::vector<Row> rows = {
        {"one failed poll at 5.0 s", {50}, {5}, {}},
        {"the first poll failed", {0}, {0}, {}},
        {"the last poll failed", {99}, {9}, {}},
        {"failed polls from 3.0 to 4.9 s",
         [] {
             std::vector<int> v;
             for (int i = 30; i < 50; ++i)
                 v.push_back(i);
             return v;
         }(),
         {3, 4},
         {3, 4}},
        {"two apart", {12, 77}, {1, 7}, {}},
    };
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        ValueHistory history(16 << 10);
        history.start(1);
        std::vector<WallMs> failed_times;
        for (int i = 0; i < 100; ++i) {
            const WallMs t = t0 + i * 100;
            if (std::find(row.failed.begin(), row.failed.end(), i) != row.failed.end()) {
                history.add_gap(t);
                failed_times.push_back(t);
            } else {
                history.add(t, Values{1.0});
            }
        }
        CHECK(history.gaps(t0, t0 + 10 * second) == failed_times);
        CHECK(history.gaps(t0 + 10 * second, t0 + 20 * second).empty());

        const auto seconds = history.columns(0, t0, t0 + 10 * second, 10);
        for (std::size_t k = 0; k < 10; ++k) {
            INFO("second ", k);
            const auto listed = [&](const std::vector<std::size_t>& list) {
                return std::find(list.begin(), list.end(), k) != list.end();
            };
            CHECK(seconds[k].gap == listed(row.gap_seconds));
            CHECK(seconds[k].has_value == !listed(row.empty_seconds));
        }
        // One column a poll: a failed poll's column has no value, its
        // neighbours have theirs.
        const auto polls = history.columns(0, t0, t0 + 10 * second, 100);
        for (int i : row.failed) {
            INFO("failed poll ", i);
            CHECK(polls[i].gap);
            CHECK_FALSE(polls[i].has_value);
            const bool before_failed =
                std::find(row.failed.begin(), row.failed.end(), i - 1) != row.failed.end();
            const bool after_failed =
                std::find(row.failed.begin(), row.failed.end(), i + 1) != row.failed.end();
            if (i > 0 && !before_failed)
                check_column(polls[i - 1], span(1, 1, 1));
            if (i < 99 && !after_failed)
                check_column(polls[i + 1], span(1, 1, 1));
        }
        // Moved into coarse buckets, the failure is still there.
        fill(history, t0 + hour, 1000, 24 * 3600, 1);
        CHECK(history.columns(0, t0, t0 + hour, 1)[0].gap);
        CHECK(history.gaps(t0, t0 + hour).size() == 1);
    }
}

TEST_CASE("the columns of a span") {
    // A ramp: poll i, 100 ms apart from t0 for 60 s, has the value i.
    ValueHistory history;
    history.start(1);
    for (int i = 0; i < 600; ++i)
        history.add(t0 + i * 100, Values{double(i)});
    struct Row {
        std::string name;
        WallMs from, to;
        std::size_t count;
        std::vector<Expected> want;
    };
    const std::vector<Row> rows = {
        {"ten seconds inside",
         t0 + 10 * second,
         t0 + 20 * second,
         10,
         {span(100, 109, 109), span(110, 119, 119), span(120, 129, 129), span(130, 139, 139),
          span(140, 149, 149), span(150, 159, 159), span(160, 169, 169), span(170, 179, 179),
          span(180, 189, 189), span(190, 199, 199)}},
        {"past the last poll",
         t0 + 57 * second,
         t0 + 61 * second,
         4,
         {span(570, 579, 579), span(580, 589, 589), span(590, 599, 599), nothing}},
        {"before the first poll",
         t0 - 2 * second,
         t0 + 2 * second,
         4,
         {nothing, nothing, span(0, 9, 9), span(10, 19, 19)}},
        // Columns begin at 0, 334 and 667 ms: ceil(k * 1000 / 3).
        {"columns that do not divide the span",
         t0,
         t0 + second,
         3,
         {span(0, 3, 3), span(4, 6, 6), span(7, 9, 9)}},
        {"one column over everything", t0 - hour, t0 + hour, 1, {span(0, 599, 599)}},
        {"shorter than the time between polls", t0 + 150, t0 + 160, 2, {nothing, nothing}},
        {"the end before the beginning", t0 + second, t0, 3, {nothing, nothing, nothing}},
        {"no columns", t0, t0 + second, 0, {}},
    };
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        check_columns(history.columns(0, row.from, row.to, row.count), row.want);
    }
    // A series that is not there has nothing.
    check_columns(history.columns(1, t0, t0 + second, 2), {nothing, nothing});
}

TEST_CASE("for_each visits what lies in a range, in order") {
    ValueHistory history;
    history.start(2);
    history.add(t0, Values{1.0, 2.0});
    history.add_gap(t0 + 100);
    history.add(t0 + 200, Values{std::nullopt, 3.0});
    history.add(t0 + 300, Values{4.0, 5.0});

    // What a visit saw, as text: "t:a|b" with "-" for no value, "t:gap".
    const auto visits = [&](WallMs from, WallMs to) {
        std::vector<std::string> seen;
        history.for_each(from, to, [&](WallMs t, std::span<const std::optional<double>> v) {
            std::string text = std::to_string(t - t0) + ":";
            if (v.empty())
                text += "gap";
            for (std::size_t i = 0; i < v.size(); ++i) {
                text += i > 0 ? "|" : "";
                text += v[i] ? std::to_string(int(*v[i])) : "-";
            }
            seen.push_back(text);
        });
        return seen;
    };
    struct Row {
        std::string name;
        WallMs from, to;
        std::vector<std::string> want;
    };
    const std::vector<Row> rows = {
        {"all of it", t0 - second, t0 + second, {"0:1|2", "100:gap", "200:-|3", "300:4|5"}},
        {"the end is not in it", t0, t0 + 300, {"0:1|2", "100:gap", "200:-|3"}},
        {"the beginning is", t0 + 100, t0 + 201, {"100:gap", "200:-|3"}},
        {"after the last", t0 + 301, t0 + second, {}},
        {"before the first", t0 - second, t0, {}},
        {"empty range", t0 + 200, t0 + 200, {}},
    };
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        CHECK(visits(row.from, row.to) == row.want);
    }
}

TEST_CASE("nearest finds the closest point with a value") {
    ValueHistory history;
    history.start(1);
    history.add(t0, Values{10.0});
    history.add(t0 + 1000, Values{20.0});
    history.add(t0 + 2000, Values{std::nullopt});
    history.add(t0 + 3000, Values{40.0});
    history.add_gap(t0 + 4000);
    struct Row {
        std::string name;
        WallMs t, within;
        std::optional<WallMs> want_t;  // from t0
        double want_value;
    };
    const std::vector<Row> rows = {
        {"at a poll", t0 + 1000, 100, 1000, 20},
        {"between, nearer the earlier", t0 + 1600, 1000, 1000, 20},
        {"past a poll without a value", t0 + 2100, 1000, 3000, 40},
        {"nothing within reach", t0 + 2000, 500, std::nullopt, 0},
        {"past a failed poll", t0 + 4100, 2000, 3000, 40},
        {"before the first", t0 - 50, 100, 0, 10},
        {"after the last", t0 + 10'000, 100, std::nullopt, 0},
        {"a series that is not there", t0, 100, std::nullopt, 0},
    };
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        const std::size_t series = row.name == "a series that is not there" ? 1 : 0;
        const auto point = history.nearest(series, row.t, row.within);
        REQUIRE(point.has_value() == row.want_t.has_value());
        if (point) {
            CHECK(point->t == t0 + *row.want_t);
            CHECK(point->value == row.want_value);
        }
    }
}

TEST_CASE("start begins a new chart, clear forgets the values") {
    ValueHistory history;
    history.start(2);
    history.add(t0, Values{1.0, 2.0});
    history.add(t0 + 100, Values{3.0, 4.0});
    REQUIRE_FALSE(history.empty());
    CHECK(history.first_time() == t0);
    CHECK(history.last_time() == t0 + 100);
    CHECK(history.latest(1) == 4.0);

    struct Row {
        std::string name;
        std::function<void(ValueHistory&)> act;
        std::size_t series_after;
    };
    const std::vector<Row> rows = {
        {"start with three", [](ValueHistory& h) { h.start(3); }, 3},
        {"clear", [](ValueHistory& h) { h.clear(); }, 2},
    };
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        ValueHistory h;
        h.start(2);
        h.add(t0, Values{1.0, 2.0});
        h.add_gap(t0 + 100);
        row.act(h);
        CHECK(h.empty());
        CHECK(h.series_count() == row.series_after);
        CHECK(h.first_time() == 0);
        CHECK(h.last_time() == 0);
        CHECK_FALSE(h.latest(0).has_value());
        CHECK_FALSE(h.columns(0, t0 - hour, t0 + hour, 1)[0].has_value);
        CHECK(h.gaps(t0 - hour, t0 + hour).empty());
        CHECK(points_in(h, t0 - hour, t0 + hour) == 0);
        // A new chart may begin before the old one's last time.
        h.add(t0 - second, Values(row.series_after, 9.0));
        CHECK(h.first_time() == t0 - second);
        check_column(h.columns(row.series_after - 1, t0 - hour, t0 + hour, 1)[0], span(9, 9, 9));
    }
}

TEST_CASE("a poll older than the last is dropped, one at the same time is kept") {
    ValueHistory history;
    history.start(1);
    history.add(t0 + 1000, Values{1.0});
    history.add(t0 + 500, Values{2.0});
    history.add_gap(t0 + 600);
    history.add(t0 + 1000, Values{3.0});
    CHECK(history.last_time() == t0 + 1000);
    CHECK(history.first_time() == t0 + 1000);
    CHECK(history.gaps(t0, t0 + 2000).empty());
    check_columns(history.columns(0, t0, t0 + 2000, 2), {nothing, span(1, 3, 3)});
    CHECK(points_in(history, t0, t0 + 2000) == 2);
    CHECK(history.latest(0) == 3.0);
}

TEST_CASE("latest is the last value each series gave") {
    ValueHistory history;
    history.start(3);
    CHECK_FALSE(history.latest(0).has_value());
    history.add(t0, Values{1.0, std::nullopt});                   // fewer values than series
    history.add(t0 + 100, Values{std::nullopt, 2.0, 3.0, 99.0});  // more
    history.add_gap(t0 + 200);
    CHECK(history.latest(0) == 1.0);
    CHECK(history.latest(1) == 2.0);
    CHECK(history.latest(2) == 3.0);
    CHECK_FALSE(history.latest(3).has_value());

    // What cannot be drawn is no value on the chart, but the latest all the same.
    history.add(t0 + 300, Values{std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(), 4.0});
    CHECK(std::isnan(*history.latest(0)));
    CHECK(std::isinf(*history.latest(1)));
    CHECK_FALSE(history.columns(0, t0 + 300, t0 + 301, 1)[0].has_value);
    CHECK_FALSE(history.columns(1, t0 + 300, t0 + 301, 1)[0].has_value);
    check_column(history.columns(2, t0 + 300, t0 + 301, 1)[0], span(4, 4, 4));
}

TEST_CASE("memory stays within the budget however long it runs") {
    // Each run goes far past the point where every level is full: from then
    // on the memory must not grow, and the first poll is still kept.
    struct Row {
        std::string name;
        std::size_t budget;
        std::size_t series;
        WallMs scan_ms;
        long polls;
        int failing_every = 0;  // every n-th poll fails
    };
    const std::vector<Row> rows = {
        {"1 value at 10 ms, 16 KiB, 3 hours", 16 << 10, 1, 10, 1'080'000},
        {"8 values at 10 ms, 64 KiB, 2 hours", 64 << 10, 8, 10, 720'000},
        {"8 values at 10 ms failing every 7th, 64 KiB", 64 << 10, 8, 10, 720'000, 7},
        {"125 values at 1 s, 1 MiB, 4 hours", 1 << 20, 125, 1000, 14'400},
        {"125 values at 60 s, 1 MiB, 2 days", 1 << 20, 125, 60'000, 2880},
        {"no values at 10 ms, 4 KiB, 2 hours", 4 << 10, 0, 10, 720'000},
        // All four levels full with 125 values: the most that the default
        // budget ever holds for them, at any Scan and for any time (the run
        // at 10 ms for 24 hours takes too long here: bench_chart makes it).
        {"125 values at 60 s, the default budget, 17 days", ValueHistory::default_budget_bytes, 125,
         60'000, 24'000},
    };
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        ValueHistory history(row.budget);
        history.start(row.series);
        Values values(row.series);
        std::size_t most = history.bytes_used();
        std::size_t at_three_quarters = 0;
        // What is held only grows until a level is full, so a look every 16th
        // poll and at the end sees the most.
        const long check_every = 16;
        for (long i = 0; i < row.polls; ++i) {
            const WallMs t = t0 + i * row.scan_ms;
            if (row.failing_every > 0 && i % row.failing_every == row.failing_every - 1) {
                history.add_gap(t);
            } else {
                for (std::size_t s = 0; s < row.series; ++s)
                    values[s] = double((i + long(s)) % 1000);
                history.add(t, values);
            }
            if (i % check_every == 0 || i + 1 == row.polls) {
                most = std::max(most, history.bytes_used());
                if (most > row.budget)
                    break;
            }
            if (i == row.polls * 3 / 4)
                at_three_quarters = history.bytes_used();
        }
        CHECK(most <= row.budget);
        CHECK(history.bytes_used() == at_three_quarters);
        CHECK(history.first_time() == t0);
        if (row.series > 0)
            CHECK(history.columns(0, t0, t0 + minute, 1)[0].has_value);
    }
}

TEST_CASE("a budget too small for its series still holds two entries at each resolution") {
    // The most it ever holds is the budget, or the least that keeps every
    // resolution where the budget is below that; both are seen after runs
    // long enough to fill every resolution.
    struct Row {
        std::string name;
        std::size_t budget;
        std::size_t series;
    };
    const std::vector<Row> rows = {
        {"125 values in 4 KiB", 4 << 10, 125},
        {"125 values in nothing", 0, 125},
        {"2000 values in 64 KiB", 64 << 10, 2000},
        {"1 value in 1 KiB", 1 << 10, 1},
        {"8 values in the least for them", ValueHistory::least_budget(8), 8},
    };
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        const std::size_t bound = std::max(row.budget, ValueHistory::least_budget(row.series));
        ValueHistory history(row.budget);
        history.start(row.series);
        Values values(row.series);
        std::size_t most = history.bytes_used();
        // Polls 10 ms apart, then a minute apart: every resolution fills.
        WallMs t = t0;
        for (long i = 0; i < 4000; ++i) {
            t += i < 2000 ? 10 : minute;
            for (std::size_t s = 0; s < row.series; ++s)
                values[s] = double(i % 100);
            history.add(t, values);
            most = std::max(most, history.bytes_used());
        }
        CHECK(most <= bound);
        // The coarsest resolution still covers the whole run.
        CHECK(history.first_time() == t0 + 10);
        check_column(history.columns(0, t0, t + 1, 1)[0], span(0, 99, 99));
    }
    // What the window's chart holds at most is far above the least.
    CHECK(ValueHistory::least_budget(125) < (64u << 10));
}

TEST_CASE("queries at the ends of the clock neither overflow nor lose a poll") {
    constexpr WallMs earliest = std::numeric_limits<WallMs>::min();
    constexpr WallMs latest = std::numeric_limits<WallMs>::max();
    // Polls on either side of the epoch, so that the times kept relative to
    // the first one's minute lie on both sides of it too.
    struct Row {
        std::string name;
        WallMs first;
    };
    const std::vector<Row> rows = {{"after the epoch", t0}, {"before the epoch", -t0}};
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        ValueHistory history;
        history.start(1);
        history.add(row.first, Values{1.0});
        history.add_gap(row.first + 100);
        history.add(row.first + 200, Values{3.0});

        // Ten columns over the whole clock: each is 2^64 / 10 ms wide, and
        // every poll lies in the middle one, where 0 is.
        const auto whole = history.columns(0, earliest, latest, 10);
        const std::size_t middle = row.first > 0 ? 5 : 4;
        for (std::size_t k = 0; k < whole.size(); ++k) {
            INFO("column ", k);
            check_column(whole[k], k == middle ? span(1, 3, 3, true) : nothing);
        }
        check_columns(history.columns(0, earliest, earliest + 10, 2), {nothing, nothing});
        check_columns(history.columns(0, latest - 10, latest, 2), {nothing, nothing});

        // The nearest point from either end, within the longest reach: found
        // from the end on the polls' side of the epoch; from the other, the
        // polls lie farther than any reach.
        const auto from_the_start = history.nearest(0, earliest, latest);
        const auto from_the_end = history.nearest(0, latest, latest);
        CHECK(from_the_start.has_value() == (row.first < 0));
        CHECK(from_the_end.has_value() == (row.first > 0));
        if (from_the_start)
            CHECK(from_the_start->t == row.first);
        if (from_the_end)
            CHECK(from_the_end->t == row.first + 200);
        CHECK_FALSE(history.nearest(0, earliest, 1000).has_value());
        CHECK_FALSE(history.nearest(0, latest, 1000).has_value());

        CHECK(history.gaps(earliest, latest) == std::vector<WallMs>{row.first + 100});
        CHECK(points_in(history, earliest, latest) == 3);
    }
}

TEST_CASE("NaN and the infinities are no sample, but marked where they lay") {
    // Series 0 as the row says, 100 ms apart for 30 s; series 1 always 5.
    // Then polls an hour on push them into buckets of a second and more.
    struct Marked {
        bool nan, plus, minus;
    };
    struct Row {
        std::string name;
        std::function<std::optional<double>(int)> value;  // series 0 at poll i
        std::vector<Marked> ten_seconds;                  // three columns of 10 s
        std::vector<Expected> drawn;                      // the same, as drawn
    };
    const std::vector<Row> rows = {
        {"one NaN in a ramp",
         [](int i) { return i == 150 ? not_a_number : double(i); },
         {{false, false, false}, {true, false, false}, {false, false, false}},
         {span(0, 99, 99), span(100, 199, 199), span(200, 299, 299)}},
        {"Infinity, then -Infinity",
         [](int i) { return i == 20    ? infinity
                            : i == 250 ? -infinity
                                       : 7.0; },
         {{false, true, false}, {false, false, false}, {false, false, true}},
         {span(7, 7, 7), span(7, 7, 7), span(7, 7, 7)}},
        {"only NaN for 10 s",
         [](int i) { return i >= 100 && i < 200 ? std::optional<double>(not_a_number) : 2.0; },
         {{false, false, false}, {true, false, false}, {false, false, false}},
         {span(2, 2, 2), nothing, span(2, 2, 2)}},
        {"the last is Infinity",
         [](int i) { return i == 299 ? infinity : 1.0; },
         {{false, false, false}, {false, false, false}, {false, true, false}},
         {span(1, 1, 1), span(1, 1, 1), span(1, 1, 1)}},
    };
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        ValueHistory history(64 * 1024);
        history.start(2);
        for (int i = 0; i < 300; ++i)
            history.add(t0 + i * 100, Values{row.value(i), 5.0});
        const auto check_marks = [&] {
            const auto got = history.columns(0, t0, t0 + 30 * second, 3);
            check_columns(got, row.drawn);
            for (std::size_t k = 0; k < got.size(); ++k) {
                INFO("column ", k);
                CHECK(got[k].nan == row.ten_seconds[k].nan);
                CHECK(got[k].plus_infinity == row.ten_seconds[k].plus);
                CHECK(got[k].minus_infinity == row.ten_seconds[k].minus);
            }
            // Series 1 had none.
            for (const Column& c : history.columns(1, t0, t0 + 30 * second, 3))
                CHECK_FALSE((c.nan || c.plus_infinity || c.minus_infinity));
            // The last value as it came, at the finest resolution kept.
            const auto last = history.nearest(0, t0 + 29'900, 0);
            REQUIRE(last.has_value());
            const double want = *row.value(299);
            CHECK((std::isnan(want) ? std::isnan(last->value) : last->value == want));
        };
        {
            INFO("as polled");
            check_marks();
            // A poll's own column says what it gave.
            const auto polls = history.columns(0, t0, t0 + 30 * second, 300);
            for (int i = 0; i < 300; ++i) {
                INFO("poll ", i);
                const double v = *row.value(i);
                CHECK(polls[i].has_value == std::isfinite(v));
                CHECK(polls[i].nan == std::isnan(v));
                CHECK(polls[i].plus_infinity == (v == infinity));
                CHECK(polls[i].minus_infinity == (v == -infinity));
                const auto point = history.nearest(0, t0 + i * 100, 0);
                REQUIRE(point.has_value());
                CHECK((std::isnan(v) ? std::isnan(point->value) : point->value == v));
            }
            // Export sees them as they came.
            std::size_t not_finite = 0;
            history.for_each(t0, t0 + 30 * second,
                             [&](WallMs, std::span<const std::optional<double>> v) {
                                 REQUIRE(v.size() == 2);
                                 REQUIRE(v[0].has_value());
                                 not_finite += std::isfinite(*v[0]) ? 0 : 1;
                             });
            CHECK(not_finite ==
                  std::size_t(std::count_if(polls.begin(), polls.end(), [](const Column& c) {
                      return c.nan || c.plus_infinity || c.minus_infinity;
                  })));
        }
        fill(history, t0 + hour, 100, 3000, 5);
        {
            INFO("in buckets");
            CHECK(points_in(history, t0, t0 + 30 * second) <= 30);
            check_marks();
        }
        fill(history, t0 + hour + 300 * second, 1000, 24 * 3600, 5);
        {
            INFO("in the coarsest buckets");
            const Column whole = history.columns(0, t0, t0 + hour, 1)[0];
            bool nan_in = false, plus_in = false, minus_in = false;
            for (const Marked& m : row.ten_seconds) {
                nan_in = nan_in || m.nan;
                plus_in = plus_in || m.plus;
                minus_in = minus_in || m.minus;
            }
            CHECK(whole.nan == nan_in);
            CHECK(whole.plus_infinity == plus_in);
            CHECK(whole.minus_infinity == minus_in);
            // One bucket for the 30 s: its point is the last value as it came.
            const auto point = history.nearest(0, t0, hour);
            REQUIRE(point.has_value());
            CHECK(point->t == t0 + 29'900);
            const double want = *row.value(299);
            CHECK((std::isnan(want) ? std::isnan(point->value) : point->value == want));
        }
    }
}
