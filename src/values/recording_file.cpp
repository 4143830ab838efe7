// The writer thread takes the queued lines in batches of whole lines: each
// batch is written to the system at once; once a second the file is synced
// and its path checked. The thread owns what it uses through the shared
// state, so that it can be left to end on its own: nothing of its owner's,
// and no static object, is touched after close() has returned.
#include "values/recording_file.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

namespace korvane::values {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto check_interval = std::chrono::seconds(1);
// A full pipe is waited on in slices, so that the lines' age is watched.
constexpr auto wait_slice = std::chrono::milliseconds(100);
// A batch at most this long goes to a pipe whole or not at all (PIPE_BUF on
// Linux): a pipe's reader never gets a line in part because a wait ended.
constexpr std::size_t batch_bytes = 4096;
// A torn line is looked for this far back: no line of ours is longer.
constexpr std::size_t torn_line_reach = 64 * 1024;
// Closing waits while the writer moves on. Nothing taken by the file for
// this long means a call that the system holds (a network share gone away):
// longer than a busy disk's sync takes, short enough not to be felt.
constexpr auto close_held = std::chrono::milliseconds(200);
// Waiting this long on a full pipe means a reader that does not read.
constexpr auto close_full_pipe = std::chrono::milliseconds(30);
// And in all at most this long, for a file that takes the lines slowly.
constexpr auto close_most = std::chrono::seconds(1);
constexpr auto close_look = std::chrono::milliseconds(5);

std::string system_reason(int error) {
    return std::generic_category().message(error != 0 ? error : EIO);
}

std::string count_of_lines(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " line" : " lines");
}

std::string file_name(const std::string& path) {
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.rfind('/');
#endif
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct QueuedLine {
    std::string text;
    Clock::time_point queued;
};

std::size_t cost_of(const std::string& line) {
    return sizeof(QueuedLine) + line.capacity();
}

}  // namespace

struct RecordingFile::State {
    std::string path;
    std::unique_ptr<RecordingSink> sink;
    RecordingLimits limits;

    mutable std::mutex mutex;
    std::condition_variable queued;      // lines came, or the end
    std::condition_variable done;        // the writer ended
    std::deque<QueuedLine> queue;        // under mutex
    std::size_t queue_cost = 0;          // under mutex
    std::size_t lines_given = 0;         // under mutex
    bool closing = false;                // under mutex
    bool abandoned = false;              // under mutex: left to end on its own
    bool finished = false;               // under mutex
    std::optional<std::string> failure;  // under mutex
    // Counted under mutex, read without it.
    std::atomic<std::size_t> lines_written{0};
    // What closing watches: each call of the sink that did its work (bytes
    // taken, a sync, a cut) counts; and whether the writer waits on a full pipe.
    std::atomic<std::uint64_t> steps{0};
    std::atomic<bool> waiting{false};

    std::mutex callback_mutex;
    FailureCallback on_failure;  // under callback_mutex

    // The writer's own.
    bool unsynced = false;

    void run();
    void stepped() { steps.fetch_add(1); }
    void wait_writable() {
        waiting.store(true);
        sink->wait_writable(wait_slice);
        waiting.store(false);
    }
    void end_torn_line();
    void write_batch(std::vector<QueuedLine>& batch);
    void check();
    bool write_whole(std::string_view bytes, int& error);

    bool over_locked() const { return failure.has_value() || abandoned; }
    bool too_old_locked(Clock::time_point now) const {
        return !queue.empty() && now - queue.front().queued > limits.queued_age;
    }
    // The first failure wins; none once the writer was left behind.
    void fail(const std::string& reason);
    void fail_locked(std::unique_lock<std::mutex>& lock, std::string reason);
    std::string behind_reason_locked() const {
        return "the file does not take the lines fast enough (" +
               count_of_lines(lines_given - lines_written.load()) + " not written)";
    }
};

void RecordingFile::State::fail(const std::string& reason) {
    std::unique_lock lock(mutex);
    fail_locked(lock, reason);
}

void RecordingFile::State::fail_locked(std::unique_lock<std::mutex>& lock, std::string reason) {
    if (over_locked())
        return;
    failure = reason;
    queue.clear();
    queue_cost = 0;
    lock.unlock();
    // A writer that waits on a full pipe leaves it.
    sink->wake();
    queued.notify_all();
    std::lock_guard called(callback_mutex);
    if (on_failure)
        on_failure(reason);
}

void RecordingFile::State::run() {
    end_torn_line();
    auto next_check = Clock::now() + check_interval;
    std::unique_lock lock(mutex);
    for (;;) {
        if (over_locked() || (queue.empty() && closing))
            break;
        if (queue.empty()) {
            queued.wait_until(lock, next_check,
                              [this] { return !queue.empty() || closing || over_locked(); });
        }
        if (Clock::now() >= next_check) {
            lock.unlock();
            check();
            lock.lock();
            next_check = Clock::now() + check_interval;
            continue;
        }
        if (queue.empty())
            continue;
        std::vector<QueuedLine> batch;
        std::size_t bytes = 0;
        while (!queue.empty() &&
               (batch.empty() || bytes + queue.front().text.size() <= batch_bytes)) {
            bytes += queue.front().text.size();
            queue_cost -= cost_of(queue.front().text);
            batch.push_back(std::move(queue.front()));
            queue.pop_front();
        }
        lock.unlock();
        write_batch(batch);
        lock.lock();
    }
    const bool sync_at_end = !over_locked() && unsynced;
    lock.unlock();
    if (sync_at_end) {
        const int error = sink->sync();
        stepped();
        if (error != 0)
            fail(system_reason(error));
    }
    lock.lock();
    finished = true;
    lock.unlock();
    done.notify_all();
}

void RecordingFile::State::end_torn_line() {
    const std::optional<std::uint64_t> size = sink->size();
    if (!size || *size == 0)
        return;
    // Unreadable (a file that may only be written): appended to as it is.
    const std::optional<std::string> tail = sink->tail(torn_line_reach);
    stepped();
    if (!tail || tail->empty() || tail->back() == '\n')
        return;
    const std::size_t last_end = tail->rfind('\n');
    int error = 0;
    if (last_end == std::string::npos) {
        // No line end within reach: not a line of ours cut short but a file
        // of other text; it is kept, and its line ended.
        if (write_whole("\r\n", error))
            unsynced = true;
        else
            fail(system_reason(error));
        return;
    }
    // A line cut short, most likely by a full disk: its last field would read
    // as another number.
    error = sink->truncate(*size - (tail->size() - (last_end + 1)));
    stepped();
    if (error == 0)
        unsynced = true;
    else
        fail(system_reason(error));
}

bool RecordingFile::State::write_whole(std::string_view bytes, int& error) {
    while (!bytes.empty()) {
        const RecordingSink::Written written = sink->write(bytes);
        if (written.bytes > 0) {
            stepped();
            bytes.remove_prefix(written.bytes);
        } else if (written.error == EAGAIN) {
            {
                std::lock_guard lock(mutex);
                if (over_locked())
                    return true;
            }
            wait_writable();
        } else {
            error = written.error != 0 ? written.error : EIO;
            return false;
        }
    }
    return true;
}

void RecordingFile::State::write_batch(std::vector<QueuedLine>& batch) {
    std::string bytes;
    for (const QueuedLine& line : batch)
        bytes += line.text;
    std::size_t done_bytes = 0;
    int error = 0;
    while (done_bytes < bytes.size()) {
        const RecordingSink::Written written =
            sink->write(std::string_view(bytes).substr(done_bytes));
        if (written.bytes > 0) {
            stepped();
            done_bytes += written.bytes;
            continue;
        }
        if (written.error != EAGAIN) {
            error = written.error != 0 ? written.error : EIO;
            break;
        }
        // A full pipe: waited on until its reader takes some, the recording
        // ends or the lines behind this batch are too old.
        {
            std::unique_lock lock(mutex);
            if (over_locked())
                break;
            if (too_old_locked(Clock::now())) {
                fail_locked(lock, behind_reason_locked());
                break;
            }
        }
        wait_writable();
    }

    std::unique_lock lock(mutex);
    // Ended while this batch was written (the writer was left behind, or it
    // fell behind): none of it counts, and what reached the file is cut back.
    const bool ended_meanwhile = over_locked();
    std::size_t kept_lines = 0;
    std::size_t kept_bytes = 0;
    if (!ended_meanwhile) {
        for (const QueuedLine& line : batch) {
            if (kept_bytes + line.text.size() > done_bytes)
                break;
            kept_bytes += line.text.size();
            ++kept_lines;
        }
        lines_written.store(lines_written.load() + kept_lines);
    }
    lock.unlock();
    if (kept_lines > 0)
        unsynced = true;
    const std::size_t torn = done_bytes - kept_bytes;
    if (torn > 0) {
        // Our bytes are the file's last (it is appended to): what follows the
        // last whole line goes. A pipe has no size; what it took is gone.
        const std::optional<std::uint64_t> size = sink->size();
        if (size && *size >= torn) {
            const int cut_error = sink->truncate(*size - torn);
            stepped();
            if (error == 0 && !ended_meanwhile && cut_error != 0)
                error = cut_error;
        }
    }
    if (error != 0)
        fail(system_reason(error));
}

void RecordingFile::State::check() {
    if (unsynced) {
        unsynced = false;
        const int error = sink->sync();
        stepped();
        if (error != 0) {
            fail(system_reason(error));
            return;
        }
    }
    const RecordingSink::PathCheck path_check = sink->check_path();
    stepped();
    if (path_check == RecordingSink::PathCheck::other_file) {
        fail(file_name(path) + " was removed or moved");
        return;
    }
    std::unique_lock lock(mutex);
    if (too_old_locked(Clock::now()))
        fail_locked(lock, behind_reason_locked());
}

std::unique_ptr<RecordingFile> RecordingFile::open(const std::string& path, std::string& error,
                                                   FailureCallback on_failure,
                                                   RecordingLimits limits) {
    int reason = 0;
    std::unique_ptr<RecordingSink> sink = open_recording_sink(path, reason);
    if (!sink) {
        error = system_reason(reason);
        return nullptr;
    }
    return open(std::move(sink), path, std::move(on_failure), limits);
}

std::unique_ptr<RecordingFile> RecordingFile::open(std::unique_ptr<RecordingSink> sink,
                                                   const std::string& path,
                                                   FailureCallback on_failure,
                                                   RecordingLimits limits) {
    std::unique_ptr<RecordingFile> recording(new RecordingFile());
    auto state = std::make_shared<State>();
    state->path = path;
    state->sink = std::move(sink);
    state->limits = limits;
    state->on_failure = std::move(on_failure);
    recording->state_ = state;
    recording->writer_ = std::thread([state] { state->run(); });
    return recording;
}

RecordingFile::~RecordingFile() {
    close();
}

RecordingFile::Ending RecordingFile::close() {
    if (ending_)
        return *ending_;
    State& st = *state_;
    {
        std::lock_guard lock(st.mutex);
        st.closing = true;
    }
    st.queued.notify_all();
    st.sink->wake();

    std::unique_lock lock(st.mutex);
    const auto start = Clock::now();
    auto moved = start;
    std::uint64_t seen = st.steps.load();
    while (!st.done.wait_for(lock, close_look, [&st] { return st.finished; })) {
        const auto now = Clock::now();
        if (const std::uint64_t steps = st.steps.load(); steps != seen) {
            seen = steps;
            moved = now;
        }
        const auto patience = st.waiting.load() ? close_full_pipe : close_held;
        if (now - moved >= patience || now - start >= close_most)
            break;
    }
    const bool finished = st.finished;
    if (!finished) {
        st.abandoned = true;
        st.queue.clear();
        st.queue_cost = 0;
    }
    Ending ending;
    ending.lines_written = st.lines_written.load();
    ending.lines_not_written = st.lines_given - ending.lines_written;
    ending.failure = st.failure;
    lock.unlock();

    if (finished) {
        writer_.join();
    } else {
        {
            std::lock_guard called(st.callback_mutex);
            st.on_failure = nullptr;
        }
        st.sink->wake();
        st.queued.notify_all();
        writer_.detach();
    }
    ending_ = ending;
    return ending;
}

void RecordingFile::append(std::string line) {
    State& st = *state_;
    std::unique_lock lock(st.mutex);
    if (st.failure || st.closing)
        return;
    ++st.lines_given;
    const std::size_t cost = cost_of(line);
    if (st.queue_cost + cost > st.limits.queued_bytes || st.too_old_locked(Clock::now())) {
        st.fail_locked(lock, st.behind_reason_locked());
        return;
    }
    st.queue_cost += cost;
    st.queue.push_back({std::move(line), Clock::now()});
    lock.unlock();
    st.queued.notify_one();
}

std::size_t RecordingFile::lines_written() const {
    return state_->lines_written.load();
}

std::size_t RecordingFile::queued_bytes() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue_cost;
}

std::optional<std::string> RecordingFile::failure() const {
    std::lock_guard lock(state_->mutex);
    return state_->failure;
}

const std::string& RecordingFile::path() const {
    return state_->path;
}

}  // namespace korvane::values
