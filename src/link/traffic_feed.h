#pragma once
// The tap's lines on their way to the window: taken on the workers' threads
// as they come, queued, and taken by the GUI thread in batches, so that the
// window's event loop never holds a message a line.
//
// A peer that streams bytes must not flood the window: within each window of
// time (a second) the lines and bytes beyond a budget are held back and only
// counted, and one line says how many (`... 1,032,000 bytes in 2,048 chunks
// not shown`). The budget is above what polling makes (1,000 requests a
// second at Qty 125 are 2,000 lines and 271 kB); frames sent and the faults'
// marks are never held back, and a count goes before them, so that each line
// stays where it came. The queue has a bound of its own, for a window that
// does not take: beyond it every line is counted.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

namespace tap_direction {
// A feed's count of what it held back: its text says how much.
inline constexpr const char* not_shown = "NOT SHOWN";
}  // namespace tap_direction

struct TapLine {
    std::string direction;  // as the tap said it, or tap_direction::not_shown
    std::string text;
    std::chrono::system_clock::time_point when;  // when the tap said it
};

// "... 1,032,000 bytes in 2,048 chunks not shown"
std::string not_shown_text(std::uint64_t bytes, std::uint64_t chunks);

// What a feed hands the window at most.
struct FeedBudget {
    // RX lines and their bytes within a window; TX lines count too.
    std::size_t lines = 4000;
    std::size_t bytes = 384 * 1024;
    std::chrono::steady_clock::duration window = std::chrono::seconds(1);
    // Lines that wait for the GUI thread, at most.
    std::size_t queued = 8000;
};

class TrafficFeed {
public:
    using Clock = std::chrono::steady_clock;
    using Budget = FeedBudget;

    explicit TrafficFeed(Budget budget = Budget{},
                         std::function<Clock::time_point()> clock = &Clock::now);

    // A tapping client's log_cb: from any thread, in the order things happened.
    void add(const std::string& direction, const std::string& text);
    // Everything since the last take, in order; a count held back is added once
    // its window is over.
    std::vector<TapLine> take();
    // Nothing to take, not even a count still to come.
    bool idle() const;
    // Called, from the adding thread, when a line comes to a feed that was
    // idle since the last take: the GUI thread is to take it in a while.
    void on_waiting(std::function<void()> wake);

private:
    // Whether a TX or RX line is only counted: past the budget (RX), or with
    // the queue full.
    bool hold_back(const std::string& direction, const std::string& text, Clock::time_point now);
    // A window that is over: its count, if any, goes into the queue, and the
    // next line begins a new one.
    void end_window_if_over(Clock::time_point now);
    void queue_not_shown();

    const Budget budget_;
    const std::function<Clock::time_point()> clock_;
    std::function<void()> wake_;
    mutable std::mutex mutex_;
    std::vector<TapLine> queue_;
    bool woken_ = false;
    std::optional<Clock::time_point> window_end_;
    std::size_t window_lines_ = 0;
    std::size_t window_bytes_ = 0;
    std::uint64_t held_bytes_ = 0;
    std::uint64_t held_chunks_ = 0;
};

}  // namespace korvane
