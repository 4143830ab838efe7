#pragma once
// A recording's file, written on a thread of its own so that a slow disk
// never holds the poll cycle up: each line handed over is written and flushed
// to the system at once (a crash of the program loses at most the line being
// written), and the file is synced about once a second while lines come (a
// power cut loses at most the last second). The first failure (a full disk,
// a file that cannot be written) ends the writing; it is kept for the caller.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvane::values {

class RecordingFile {
public:
    // Opens the file at `path` for appending (made when it does not exist).
    // Empty, with `error` set to the system's reason, when it cannot.
    // `on_failure` is called once, on the writer's thread, when writing fails.
    static std::unique_ptr<RecordingFile> open(const std::string& path, std::string& error,
                                               std::function<void(const std::string&)> on_failure);
    // Writes what is still queued, syncs, closes, and ends the thread.
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // Queues a whole line (with its CR LF); returns at once. Ignored once
    // writing has failed.
    void append(std::string line);
    // Lines written to the file so far.
    std::size_t lines_written() const;
    // The system's reason once writing failed.
    std::optional<std::string> failure() const;
    const std::string& path() const;

private:
    RecordingFile();
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace korvane::values
