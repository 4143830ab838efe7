#pragma once
// A recording's file, written on a thread of its own so that a slow disk
// never holds the poll cycle up: each line handed over is written to the
// system at once (a crash of the program loses at most the line being
// written), and the file is synced about once a second (a power cut loses at
// most the last second). The file only ever holds whole lines: a write that
// the file takes only in part is cut back to the last line's end, and a torn
// last line left by an earlier run is cut off before the first new line.
//
// The first failure ends the writing; it is kept for the caller: the file
// cannot be written (a full disk, a reader of a pipe that went away), its
// path no longer names it (removed or moved), or it falls behind: more than
// the limits' bytes wait, or the oldest waiting line is older than their age.
//
// Closing never waits long on a write that the system holds (a pipe nobody
// reads, a network share gone away): the writer is waited for while the file
// takes its lines, at most a second; a writer that does not move on is left
// to end on its own, with what it still held dropped and counted.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "values/recording_sink.h"

namespace korvane::values {

struct RecordingLimits {
    // The lines waiting for the file, with what keeping each costs.
    std::size_t queued_bytes = std::size_t(8) << 20;
    // The oldest line waiting for the file.
    std::chrono::milliseconds queued_age{5000};
};

class RecordingFile {
public:
    using FailureCallback = std::function<void(const std::string&)>;

    // Opens the file at `path` for appending (made when it does not exist).
    // Empty, with `error` set to the system's reason, when it cannot.
    // `on_failure` is called once, on the writer's thread or in append(),
    // when writing fails; never once close() has returned.
    static std::unique_ptr<RecordingFile> open(const std::string& path, std::string& error,
                                               FailureCallback on_failure,
                                               RecordingLimits limits = {});
    // The same on a sink that is already open; `path` names it.
    static std::unique_ptr<RecordingFile> open(std::unique_ptr<RecordingSink> sink,
                                               const std::string& path, FailureCallback on_failure,
                                               RecordingLimits limits = {});
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    struct Ending {
        std::size_t lines_written = 0;
        // Handed over but not in the file: dropped after a failure, or still
        // queued when a writer that did not move on was left behind.
        std::size_t lines_not_written = 0;
        std::optional<std::string> failure;
    };
    // Ends the recording: what is queued is written and synced, unless the
    // file takes nothing for 200 ms (30 ms on a full pipe) or a second has
    // passed. Returns at once when called again.
    Ending close();

    // Queues a whole line (with its CR LF); returns at once. Ignored once
    // writing has failed or the file is closed.
    void append(std::string line);
    // Lines written to the file so far.
    std::size_t lines_written() const;
    // What the lines waiting for the file cost now.
    std::size_t queued_bytes() const;
    // Why writing ended, once it failed.
    std::optional<std::string> failure() const;
    const std::string& path() const;

private:
    RecordingFile() = default;
    struct State;
    std::shared_ptr<State> state_;
    std::thread writer_;
    std::optional<Ending> ending_;
};

}  // namespace korvane::values
