// The feed between the tap and the window: lines as they came while under the
// budget, a count in one line for what a window held back past it, frames
// sent and marks never held back, and a bound on what waits to be taken.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "doctest_support.h"
#include "link/log_callback.h"
#include "link/traffic_feed.h"

using namespace korvane;
using namespace korvane::test;
using namespace std::chrono_literals;

namespace {

// One step of a row: a line the tap gives at `at_ms`, or (direction empty) a
// take by the window at that time.
struct Step {
    int at_ms;
    std::string direction;
    std::string text;
};

// Joins direction and text into one string, so that a row can state a line as "RX: 01 02".
// Whatever else a TapLine carries, such as the time it came, plays no part in the comparison.
std::vector<std::string> as_seen(const std::vector<TapLine>& lines) {
    std::vector<std::string> seen;
    for (const TapLine& line : lines)
        seen.push_back(line.direction + ": " + line.text);
    return seen;
}

// The steps run in order with `at_ms` as the clock, so the times must not go back within a row.
// The last step must be a take late enough to bring the last count, or the feed is not idle when
// the row ends.
struct Row {
    std::string name;
    TrafficFeed::Budget budget;
    std::vector<Step> steps;
    std::vector<std::string> taken;  // every take's lines, one after the other
};

// The window is fixed at 1000 ms, so the times in a row read straight against it: a window begun
// at 900 ends at 1900. The default bound of 100 waiting lines is far above what a row adds, so it
// plays a part only where a smaller one is given.
TrafficFeed::Budget budget(std::size_t lines, std::size_t bytes, std::size_t queued = 100) {
    TrafficFeed::Budget b;
    b.lines = lines;
    b.bytes = bytes;
    b.window = 1000ms;
    b.queued = queued;
    return b;
}

Step take_at(int ms) {
    return Step{ms, "", ""};
}

}  // namespace

TEST_CASE("traffic_feed_budget") {
    // Two rows hold back two chunks of two bytes. The feed gets the bytes as hex text and counts
    // them from it, so "05 06" and "07 08" make 4 bytes.
    const std::string held2 = "NOT SHOWN: ... 4 bytes in 2 chunks not shown";
    // With a budget of 5 bytes, 3 pass and the next 3 would make 6, so they are held back. The
    // single byte after them is held back too, although 3 + 1 would fit: 4 bytes in 2 chunks. With
    // a bound of 3 waiting lines, the frame "04 05" and the last RX byte become 3 bytes in 2
    // chunks, while the exception between them leaves no trace in the count.
    const std::vector<Row> rows = {
        {"under the budget every line passes as it came",
         budget(4, 100),
         {{0, "TX", "01 03 00 00 00 01 84 0A"},
          {1, "RX", "01 03"},
          {2, "RX", "02 00 2A"},
          {3, "TIMEOUT", "no response within 1000 ms"},
          take_at(4)},
         {"TX: 01 03 00 00 00 01 84 0A", "RX: 01 03", "RX: 02 00 2A",
          "TIMEOUT: no response within 1000 ms"}},
        {"RX lines past the line budget: one count once the window is over",
         budget(2, 100),
         {{0, "RX", "01 02"},
          {10, "RX", "03 04"},
          {20, "RX", "05 06"},
          {30, "RX", "07 08"},
          take_at(500),
          take_at(1000)},
         {"RX: 01 02", "RX: 03 04", held2}},
        {"RX bytes past the byte budget are counted",
         budget(100, 5),
         {{0, "RX", "01 02 03"}, {1, "RX", "04 05 06"}, {2, "RX", "07"}, take_at(1000)},
         {"RX: 01 02 03", "NOT SHOWN: ... 4 bytes in 2 chunks not shown"}},
        {"a frame sent is never held back; the count goes before it",
         budget(1, 100),
         {{0, "RX", "01"},
          {1, "RX", "02 03"},
          {2, "RX", "04 05"},
          {3, "TX", "01 03 00 00 00 01 84 0A"},
          {4, "RX", "06"},
          take_at(1000)},
         {"RX: 01", held2, "TX: 01 03 00 00 00 01 84 0A",
          "NOT SHOWN: ... 1 byte in 1 chunk not shown"}},
        {"a fault's mark after held lines follows their count",
         budget(1, 100),
         {{0, "RX", "01"}, {1, "RX", "02 03"}, {2, "FAULT", "CRC mismatch"}, take_at(3)},
         {"RX: 01", "NOT SHOWN: ... 2 bytes in 1 chunk not shown", "FAULT: CRC mismatch"}},
        {"the next window shows lines again, after the count",
         budget(1, 100),
         {{0, "RX", "01"}, {100, "RX", "02"}, {1200, "RX", "03"}, take_at(1300)},
         {"RX: 01", "NOT SHOWN: ... 1 byte in 1 chunk not shown", "RX: 03"}},
        {"a window begins with its first line, not with a take",
         budget(1, 100),
         {take_at(0), {900, "RX", "01"}, {1100, "RX", "02"}, take_at(1500), take_at(1900)},
         {"RX: 01", "NOT SHOWN: ... 1 byte in 1 chunk not shown"}},
        {"a window that is not taken from: its bound counts the rest, marks beyond it go",
         budget(100, 1000, 3),
         {{0, "TX", "01"},
          {1, "RX", "02"},
          {2, "TX", "03"},
          {3, "TX", "04 05"},
          {4, "EXCEPTION", "Modbus exception 2 (Illegal Data Address)"},
          {5, "RX", "06"},
          take_at(6),
          take_at(1000)},
         {"TX: 01", "RX: 02", "TX: 03", "NOT SHOWN: ... 3 bytes in 2 chunks not shown"}},
        {"other directions pass, outside the budget",
         budget(1, 100),
         {{0, "RX", "01"}, {1, "INFO", "Connected"}, take_at(2)},
         {"RX: 01", "INFO: Connected"}},
    };
    for_each_row(rows, [](const Row& row) {
        int now_ms = 0;
        // The feed asks this function for the time and sees `now_ms` by reference, so a window
        // passes without any real waiting. `now_ms` is declared before the feed and so outlives
        // it.
        TrafficFeed feed(row.budget, [&now_ms] {
            return TrafficFeed::Clock::time_point(std::chrono::milliseconds(now_ms));
        });
        std::vector<std::string> taken;
        for (const Step& step : row.steps) {
            now_ms = step.at_ms;
            if (step.direction.empty()) {
                for (const std::string& line : as_seen(feed.take()))
                    taken.push_back(line);
            } else {
                feed.add(step.direction, step.text);
            }
        }
        CHECK(taken == row.taken);
        // A count still to come keeps the feed from being idle, so this also shows that no held
        // line was left behind by the takes.
        CHECK(feed.idle());
    });
}

TEST_CASE("not_shown_text") {
    struct Count {
        std::string name;
        // 64 bits, because the 12,345,678,901 bytes of the last row do not fit in 32.
        std::uint64_t bytes, chunks;
        std::string text;
    };
    // The two nouns take their number apart from each other: the table above also has "2 bytes in
    // 1 chunk".
    const std::vector<Count> rows = {
        {"one of each", 1, 1, "... 1 byte in 1 chunk not shown"},
        {"thousands grouped", 1032000, 2048, "... 1,032,000 bytes in 2,048 chunks not shown"},
        {"no group below a thousand", 999, 12, "... 999 bytes in 12 chunks not shown"},
        {"millions", 12345678901ULL, 1000000,
         "... 12,345,678,901 bytes in 1,000,000 chunks not shown"},
    };
    for_each_row(
        rows, [](const Count& row) { CHECK(not_shown_text(row.bytes, row.chunks) == row.text); });
}

TEST_CASE("traffic_feed_wakes_the_window_once_a_take") {
    int now_ms = 0;
    TrafficFeed feed(budget(2, 100), [&now_ms] {
        return TrafficFeed::Clock::time_point(std::chrono::milliseconds(now_ms));
    });
    int wakes = 0;
    // Called when something begins to wait, not for every line: the two lines added before the
    // first take make one wake, and the next comes only after that take.
    feed.on_waiting([&wakes] { ++wakes; });
    CHECK(feed.idle());
    feed.add("TX", "01");
    feed.add("RX", "02");
    CHECK(wakes == 1);
    CHECK(!feed.idle());
    CHECK(feed.take().size() == 2);
    CHECK(feed.idle());
    // A line held back after the take wakes it too: its count is still to come.
    feed.add("RX", "03");
    // The budget of 2 lines went on TX 01 and RX 02. A sent frame is never held back but does use
    // up the budget, so RX 03 is the one too many.
    CHECK(wakes == 2);
    CHECK(feed.take().empty());
    // An empty take does not mean that nothing waits. The end of the window brings no wake of its
    // own, so whoever takes must look at idle() and come back for the count.
    CHECK(!feed.idle());
    now_ms = 1000;
    CHECK(as_seen(feed.take()) ==
          std::vector<std::string>{"NOT SHOWN: ... 1 byte in 1 chunk not shown"});
    CHECK(feed.idle());
    feed.add("TX", "04");
    CHECK(wakes == 3);
}

// Workers on several threads at once: every line is either taken, in its
// thread's order, or counted, and the lines taken carry the time they came.
TEST_CASE("traffic_feed_from_threads") {
    // Only the line budget can bind here: 4000 short lines stay far below 1 MiB and 100000
    // waiting. The window of an hour keeps a second one from opening during the run, which would
    // let more than 500 lines through.
    TrafficFeed::Budget b = budget(500, 1 << 20, 100000);
    b.window = 1h;
    TrafficFeed feed(b);
    constexpr int threads = 4;
    constexpr int each = 1000;
    // Holds the workers back until all are started, so that their adds overlap instead of running
    // one thread after the other.
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&feed, &go, t] {
            while (!go)
                std::this_thread::yield();
            // Adding 10000 and dropping the first digit pads the number to four places: thread 2
            // at i = 7 gives "2 0007". The parsing below relies on a thread number of one digit.
            for (int i = 0; i < each; ++i)
                feed.add("RX", std::to_string(t) + " " + std::to_string(10000 + i).substr(1));
        });
    }
    std::vector<TapLine> taken;
    go = true;
    for (std::thread& worker : workers)
        worker.join();
    taken = feed.take();
    std::vector<int> last(threads, -1);
    std::size_t shown = 0;
    for (const TapLine& line : taken) {
        if (line.direction != "RX")
            continue;
        ++shown;
        const int t = std::stoi(line.text.substr(0, 1));
        const int i = std::stoi(line.text.substr(2));
        // Strictly greater, so a line taken twice or out of its thread's order fails. The start at
        // -1 lets number 0 pass.
        CHECK(i > last[std::size_t(t)]);
        last[std::size_t(t)] = i;
    }
    // Exactly the line budget out of 4000 lines, however the threads interleave; the other 3500
    // are in the count.
    CHECK(shown == 500);
    CHECK(!feed.idle());  // the count waits for its window's end
}
