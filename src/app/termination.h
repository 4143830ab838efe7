#pragma once
// How the program meets the system's signals. A write to a pipe or socket
// whose reader has gone must never end it: it fails with EPIPE instead, and
// the writer says so. A request to end it (SIGTERM at a logout or from kill,
// SIGINT from Ctrl+C in its terminal) is a close of the window, so that the
// settings are saved and the program ends cleanly. Windows sends neither to
// a program with a window: there both do nothing.

#include <functional>
#include <memory>

namespace korvane {

// Once at start, before any thread.
void ignore_broken_pipes();

// While it lives, SIGTERM and SIGINT call `end` on the thread that made it
// (the GUI thread), from its event loop. A second signal of the same kind
// ends the program as the system would, should that end not come.
class TerminationWatch {
public:
    explicit TerminationWatch(std::function<void()> end);
    ~TerminationWatch();
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace korvane
