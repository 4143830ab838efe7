/*
 * Carries tapped lines from the threads that add them to the one that takes them, and limits how
 * many get through. add() asks hold_back() whether a line is queued or only counted, and take()
 * empties the queue in one swap. One mutex guards the shared state, and the private helpers expect
 * it to be held already.
 */
#include "link/traffic_feed.h"

#include <utility>

#include "link/log_callback.h"

namespace korvane {
namespace {

// "1,032,000": thousands grouped, as the window shows its counts.
std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // Works from the right in steps of three: 1032000 has 7 digits, so commas go in at 4 and then
    // at 1. The signed index lets short numbers skip the loop.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    }
    return digits;
}

std::string counted(std::uint64_t n, const char* one, const char* many) {
    return grouped(n) + " " + (n == 1 ? one : many);
}

// The bytes of a chunk that the tap wrote as hex text: "01 02 03".
std::size_t bytes_of(const std::string& hex) {
    // n bytes make 3n - 1 characters, as the last has no blank after it: 8 characters give 3, an
    // empty text 0.
    return (hex.size() + 1) / 3;
}

bool is_frame_sent(const std::string& direction) {
    return direction == tap_direction::tx;
}

bool is_chunk_received(const std::string& direction) {
    return direction == tap_direction::rx;
}

}  // namespace

std::string not_shown_text(std::uint64_t bytes, std::uint64_t chunks) {
    return "... " + counted(bytes, "byte", "bytes") + " in " + counted(chunks, "chunk", "chunks") +
           " not shown";
}

TrafficFeed::TrafficFeed(Budget budget, std::function<Clock::time_point()> clock)
    : budget_(budget), clock_(std::move(clock)) {}

void TrafficFeed::on_waiting(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void TrafficFeed::end_window_if_over(Clock::time_point now) {
    if (window_end_ && now < *window_end_) {
        return;
    }
    if (held_chunks_ > 0) {
        queue_not_shown();
    }
    window_end_.reset();
    window_lines_ = 0;
    window_bytes_ = 0;
}

void TrafficFeed::queue_not_shown() {
    // Goes in even when the queue is full, so that the count is not lost.
    queue_.push_back(TapLine{tap_direction::not_shown, not_shown_text(held_bytes_, held_chunks_),
                             std::chrono::system_clock::now()});
    held_bytes_ = 0;
    held_chunks_ = 0;
}

void TrafficFeed::add(const std::string& direction, const std::string& text) {
    const Clock::time_point now = clock_();
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (hold_back(direction, text, now)) {
            // Counted: the count goes into the queue when the window is over.
        } else if (queue_.size() >= budget_.queued) {
            return;  // a mark that the window would not take in time
        } else {
            if (held_chunks_ > 0) {
                queue_not_shown();  // what was held back came before this line
            }
            queue_.push_back(TapLine{direction, text, std::chrono::system_clock::now()});
        }
        if (!woken_) {
            woken_ = true;
            // Copied under the lock but called after its release, so the callback may use the feed
            // without a deadlock. Later lines wake nobody until take() resets the flag.
            wake = wake_;
        }
    }
    if (wake) {
        wake();
    }
}

bool TrafficFeed::hold_back(const std::string& direction, const std::string& text,
                            Clock::time_point now) {
    const bool sent = is_frame_sent(direction);
    if (!sent && !is_chunk_received(direction)) {
        return false;
    }
    end_window_if_over(now);
    if (!window_end_) {
        window_end_ = now + budget_.window;  // a window begins with its first line
    }
    const std::size_t bytes = bytes_of(text);
    ++window_lines_;
    window_bytes_ += bytes;
    // Held lines count too, so once over the budget, received chunks stay held until the window
    // ends. With a budget of 4,000 lines, the 4,001st is the first one over.
    const bool over = window_lines_ > budget_.lines || window_bytes_ > budget_.bytes;
    if ((over && !sent) || queue_.size() >= budget_.queued) {
        held_bytes_ += bytes;
        ++held_chunks_;
        return true;
    }
    return false;
}

std::vector<TapLine> TrafficFeed::take() {
    const Clock::time_point now = clock_();
    std::lock_guard lock(mutex_);
    end_window_if_over(now);
    std::vector<TapLine> taken;
    taken.swap(queue_);
    // While a count is still held the flag stays set and add() wakes nobody, so the taker has to
    // come back by itself for that count.
    woken_ = held_chunks_ > 0;
    return taken;
}

bool TrafficFeed::idle() const {
    std::lock_guard lock(mutex_);
    return queue_.empty() && held_chunks_ == 0;
}

}  // namespace korvane
