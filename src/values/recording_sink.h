#pragma once
// What a recording's writer asks of the file it writes, one implementation a
// platform (recording_sink_posix.cpp, recording_sink_windows.cpp); tests give
// the writer one of their own to play a file that stalls or fills up. Every
// call but wake() comes from the writer's thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::values {

class RecordingSink {
public:
    virtual ~RecordingSink() = default;

    struct Written {
        std::size_t bytes = 0;  // taken by the file, from the front
        int error = 0;          // errno when it took none; EAGAIN: a full pipe, wait
    };
    // Writes from the front of `data`; a file may take less than all of it.
    virtual Written write(std::string_view data) = 0;
    // Until the file can take bytes again, `timeout` has passed or wake() was
    // called (now or since the last wait).
    virtual void wait_writable(std::chrono::milliseconds timeout) = 0;
    // From any thread: the writer's wait ends at once.
    virtual void wake() = 0;

    // The file's size; none for what has no size (a pipe, a device).
    virtual std::optional<std::uint64_t> size() = 0;
    // Up to `max_bytes` from the end of the file; none when it cannot be read.
    virtual std::optional<std::string> tail(std::size_t max_bytes) = 0;
    // Cuts the file back to `size` bytes: 0 or errno (EINVAL: it cannot be cut,
    // a pipe).
    virtual int truncate(std::uint64_t size) = 0;
    // Hands what the system holds of the file to the disk: 0 or errno.
    virtual int sync() = 0;

    enum class PathCheck { same_file, other_file, unknown };
    // Whether the path it was opened at still names this file (not removed,
    // moved or replaced).
    virtual PathCheck check_path() = 0;
};

// The file at `path` (UTF-8) opened for appending (made when it is not
// there); null with errno in `error` when it cannot be. Never waits for a
// reader: a FIFO that nobody reads fails at once.
std::unique_ptr<RecordingSink> open_recording_sink(const std::string& path, int& error);

}  // namespace korvane::values
