// Processes and folders on POSIX: fork, exec, pipes, mkdtemp.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "child_process.h"

// Starts a child with its output in pipes, gathers what it writes, and makes temporary folders
// that go with their object. No thread works in the background: the pipes are read in collect()
// and the exit status is taken in reap(), both run only when a caller asks or waits. The wait
// loops therefore keep reading, or a child with much to say would block on a full pipe. Nothing
// here is locked, so one Process belongs to one thread at a time.
extern char** environ;

namespace korvane::test {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point after(int ms) {
    return Clock::now() + std::chrono::milliseconds(ms);
}

// The result points into `strings`, which must neither change nor go away while it is used. The
// null at the end is how exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

Strings system_environment() {
    Strings environment;
    for (char** item = environ; *item; ++item)
        environment.emplace_back(*item);
    return environment;
}

// The wait after the kill also takes the exit status, so no zombie is left behind.
Process::~Process() {
    if (running()) {
        kill();
        wait_for_finished(5000);
    }
    for (int fd : {out_fd_, err_fd_}) {
        if (fd >= 0)
            ::close(fd);
    }
}

// True means that the fork worked, not that the program runs: when exec fails, the child ends with
// exit code 127.
bool Process::start(const std::string& program, const Strings& args, const Strings& environment,
                    Errors errors) {
    // Everything the child needs is made before the fork: after it, only calls
    // that are safe in the child of a threaded process.
    Strings argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    Strings env_strings = environment;
    std::vector<char*> argv = pointers(argv_strings);
    std::vector<char*> envp = pointers(env_strings);
    int out[2];
    int err[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other children. One that inherited a write end would
    // hold the pipe open after this child has gone. The copies dup2 makes for the child lose the
    // flag.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (errors == Errors::collected && ::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl, the death signal would never come; a changed parent pid
        // shows that. On Linux the signal follows the thread that forked, so that thread must
        // outlive the child.
        if (::getppid() != parent)
            ::_exit(127);
        const int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        if (err[1] >= 0)
            ::dup2(err[1], STDERR_FILENO);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // Only the parent gets here, with -1 when the fork failed. It must close its own write ends,
    // or its reads would never see the end of the output.
    pid_ = child;
    ::close(out[1]);
    if (err[1] >= 0)
        ::close(err[1]);
    if (pid_ < 0) {
        ::close(out[0]);
        if (err[0] >= 0)
            ::close(err[0]);
        return false;
    }
    out_fd_ = out[0];
    err_fd_ = err[0];
    return true;
}

// Waits up to wait_ms for input, then reads at most 4096 bytes from each ready pipe: 10000 waiting
// bytes take three calls.
void Process::collect(int wait_ms) {
    pollfd fds[2];
    int count = 0;
    for (int fd : {out_fd_, err_fd_}) {
        if (fd >= 0)
            fds[count++] = pollfd{fd, POLLIN, 0};
    }
    // With both pipes closed there is nothing to poll; sleeping instead keeps the callers' loops
    // from spinning.
    if (count == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        return;
    }
    if (::poll(fds, nfds_t(count), wait_ms) <= 0)
        return;
    for (int i = 0; i < count; ++i) {
        // A hang-up may be reported without POLLIN, and only the read that follows tells the end
        // of the output.
        if (!(fds[i].revents & (POLLIN | POLLHUP)))
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        std::string& into = fds[i].fd == out_fd_ ? out_ : err_;
        if (n > 0) {
            into.append(buffer, std::size_t(n));
        } else {
            // The other end is closed: nothing more will come.
            ::close(fds[i].fd);
            (fds[i].fd == out_fd_ ? out_fd_ : err_fd_) = -1;
        }
    }
}

void Process::reap(bool block) {
    if (pid_ <= 0 || ended_)
        return;
    int status = 0;
    // Once waited for, the pid may be given to another process. `ended_` therefore bars any
    // further wait, and signal() asks running() first.
    if (::waitpid(pid_t(pid_), &status, block ? 0 : WNOHANG) == pid_) {
        ended_ = true;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
}

bool Process::running() {
    reap(false);
    return pid_ > 0 && !ended_;
}

void Process::signal(int number) {
    if (running())
        ::kill(pid_t(pid_), number);
}

void Process::terminate() {
    signal(SIGTERM);
}

void Process::kill() {
    signal(SIGKILL);
}

const std::string& Process::output() {
    collect(0);
    return out_;
}

const std::string& Process::errors() {
    collect(0);
    return err_;
}

bool Process::wait_for_output(const std::string& text, int ms) {
    const auto deadline = after(ms);
    while (out_.find(text) == std::string::npos && Clock::now() < deadline) {
        collect(10);
        // Both conditions are needed: a child that has ended may have left its last output in the
        // pipe.
        if (!running() && out_fd_ < 0)
            break;
    }
    return out_.find(text) != std::string::npos;
}

// May take up to about a second longer than ms, since the output left in the pipes is read after
// the child has ended.
bool Process::wait_for_finished(int ms) {
    const auto deadline = after(ms);
    while (running() && Clock::now() < deadline)
        collect(10);
    if (running())
        return false;
    // What it wrote before it ended, unless a child of its own keeps the pipe.
    const auto rest = after(1000);
    while ((out_fd_ >= 0 || err_fd_ >= 0) && Clock::now() < rest)
        collect(20);
    return true;
}

TempDir::TempDir() {
    std::error_code failed;
    // mkdtemp overwrites the X's in place, so `pattern` holds the real name afterwards.
    std::string pattern =
        (std::filesystem::temp_directory_path(failed) / "korvane-XXXXXX").string();
    if (!failed && ::mkdtemp(pattern.data()))
        path_ = pattern;
}

TempDir::~TempDir() {
    if (ok()) {
        // The overload with an error code does not throw for file system errors, which a
        // destructor must not let out.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

}  // namespace korvane::test
