// The writer thread takes the queued lines in turns: each is written and
// flushed to the system at once; the file is synced when a second has passed
// since the first line not yet synced, also when no line follows, and at the
// end.
#include "values/recording_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "values/file_sync.h"

namespace korvane::values {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto sync_interval = std::chrono::seconds(1);

std::string system_reason(int error) {
    return std::generic_category().message(error);
}

}  // namespace

struct RecordingFile::State {
    std::string path;
    std::FILE* file = nullptr;
    std::function<void(const std::string&)> on_failure;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> queue;       // under mutex
    bool closing = false;                // under mutex
    std::optional<std::string> failure;  // under mutex
    std::atomic<std::size_t> lines_written{0};

    // The writer's own.
    bool unsynced = false;
    Clock::time_point sync_due;
    std::thread writer;

    void run();
    // False once writing has failed.
    bool write(const std::string& line);
    bool sync();
    void fail(int error);
};

void RecordingFile::State::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        if (queue.empty()) {
            if (closing)
                break;
            const auto woken = [this] { return !queue.empty() || closing; };
            if (!unsynced) {
                wake.wait(lock, woken);
            } else if (!wake.wait_until(lock, sync_due, woken)) {
                lock.unlock();
                const bool synced = sync();
                lock.lock();
                if (!synced)
                    return;
            }
            continue;
        }
        std::deque<std::string> lines;
        lines.swap(queue);
        lock.unlock();
        for (const std::string& line : lines) {
            if (!write(line))
                return;
        }
        lock.lock();
    }
    lock.unlock();
    if (unsynced)
        sync();
}

bool RecordingFile::State::write(const std::string& line) {
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), file) != line.size() || std::fflush(file) != 0) {
        fail(errno != 0 ? errno : EIO);
        return false;
    }
    lines_written.fetch_add(1, std::memory_order_relaxed);
    const auto now = Clock::now();
    if (!unsynced) {
        unsynced = true;
        sync_due = now + sync_interval;
    } else if (now >= sync_due) {
        return sync();
    }
    return true;
}

bool RecordingFile::State::sync() {
    unsynced = false;
    if (!sync_file(file)) {
        fail(errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

void RecordingFile::State::fail(int error) {
    const std::string reason = system_reason(error);
    {
        std::lock_guard lock(mutex);
        failure = reason;
        queue.clear();
    }
    if (on_failure)
        on_failure(reason);
}

RecordingFile::RecordingFile() : state_(std::make_unique<State>()) {}

std::unique_ptr<RecordingFile> RecordingFile::open(
    const std::string& path, std::string& error,
    std::function<void(const std::string&)> on_failure) {
    errno = 0;
    std::FILE* file = open_for_append(path);
    if (!file) {
        error = system_reason(errno != 0 ? errno : EIO);
        return nullptr;
    }
    std::unique_ptr<RecordingFile> recording(new RecordingFile());
    State& st = *recording->state_;
    st.path = path;
    st.file = file;
    st.on_failure = std::move(on_failure);
    st.writer = std::thread([&st] { st.run(); });
    return recording;
}

RecordingFile::~RecordingFile() {
    State& st = *state_;
    {
        std::lock_guard lock(st.mutex);
        st.closing = true;
    }
    st.wake.notify_one();
    st.writer.join();
    std::fclose(st.file);
}

void RecordingFile::append(std::string line) {
    State& st = *state_;
    {
        std::lock_guard lock(st.mutex);
        if (st.failure || st.closing)
            return;
        st.queue.push_back(std::move(line));
    }
    st.wake.notify_one();
}

std::size_t RecordingFile::lines_written() const {
    return state_->lines_written.load(std::memory_order_relaxed);
}

std::optional<std::string> RecordingFile::failure() const {
    std::lock_guard lock(state_->mutex);
    return state_->failure;
}

const std::string& RecordingFile::path() const {
    return state_->path;
}

}  // namespace korvane::values
