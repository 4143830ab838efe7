#pragma once
// A program the tests start and watch. Its standard output is collected, its
// standard error collected or passed on to the test's, and it is killed when
// the test process ends, however that happens. process_posix.cpp holds what
// the system does for it.
//
// Started with fork and exec, not QProcess: Qt 6.4 starts a child with a
// vfork-like clone that shares the parent's memory, the child's intercepted
// calls change ThreadSanitizer's state of the parent's thread, and after that
// no race of the test process is reported any more.

#include <string>
#include <vector>

namespace korvane::test {

using Strings = std::vector<std::string>;

// This process's environment, as "NAME=value".
Strings system_environment();

class Process {
public:
    enum class Errors { passed_on, collected };

    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Looks the program up in PATH when it names no folder. The environment is
    // "NAME=value" items. False when it could not be started.
    bool start(const std::string& program, const Strings& args = {},
               const Strings& environment = system_environment(),
               Errors errors = Errors::passed_on);

    bool running();
    long pid() const { return pid_; }
    void signal(int number);
    void terminate();
    void kill();

    // Everything it wrote so far.
    const std::string& output();
    const std::string& errors();
    // Until its output holds the text, it ends, or ms have passed.
    bool wait_for_output(const std::string& text, int ms);
    // Until it ends; false when it still runs after ms.
    bool wait_for_finished(int ms);

    // Once it has ended: the exit code, or -1 when a signal ended it.
    int exit_code() const { return exit_code_; }

private:
    void collect(int wait_ms);
    void reap(bool block);

    long pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    int exit_code_ = -1;
    bool ended_ = false;
};

// A new empty folder of its own, removed with all it holds when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace korvane::test
