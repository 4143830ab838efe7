// A recording's file on POSIX: a descriptor that never blocks, waited on
// with poll() beside an eventfd that wake() writes to.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "values/recording_sink.h"

namespace korvane::values {

namespace {

// A reader of a pipe that went away (SIGPIPE) or a file past the size limit
// (SIGXFSZ) would end the program by default: a write says it with EPIPE or
// EFBIG all the same.
sigset_t write_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    sigaddset(&signals, SIGXFSZ);
    return signals;
}

class PosixSink final : public RecordingSink {
public:
    PosixSink(std::string path, int fd, int wake_fd, const struct stat& file)
        : path_(std::move(path)),
          fd_(fd),
          wake_fd_(wake_fd),
          dev_(file.st_dev),
          ino_(file.st_ino) {}
    ~PosixSink() override {
        ::close(fd_);
        ::close(wake_fd_);
    }
    PosixSink(const PosixSink&) = delete;
    PosixSink& operator=(const PosixSink&) = delete;

    Written write(std::string_view data) override {
        hold_write_signals();
        for (;;) {
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n >= 0)
                return {static_cast<std::size_t>(n), 0};
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error == EPIPE || error == EFBIG)
                drop_pending_signal(error == EPIPE ? SIGPIPE : SIGXFSZ);
            return {0, error == EWOULDBLOCK ? EAGAIN : error};
        }
    }

    void wait_writable(std::chrono::milliseconds timeout) override {
        pollfd watched[2] = {{fd_, POLLOUT, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(watched, 2, static_cast<int>(timeout.count())) > 0 &&
            (watched[1].revents & POLLIN) != 0) {
            std::uint64_t woken = 0;
            [[maybe_unused]] const ssize_t taken = ::read(wake_fd_, &woken, sizeof woken);
        }
    }

    void wake() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
    }

    std::optional<std::uint64_t> size() override {
        struct stat file {};
        if (::fstat(fd_, &file) != 0 || !S_ISREG(file.st_mode))
            return std::nullopt;
        return static_cast<std::uint64_t>(file.st_size);
    }

    std::optional<std::string> tail(std::size_t max_bytes) override {
        // Written only: the descriptor cannot read. Another one, on the same
        // file (not one put at the path since).
        const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader < 0)
            return std::nullopt;
        std::optional<std::string> text;
        struct stat file {};
        if (::fstat(reader, &file) == 0 && S_ISREG(file.st_mode) && file.st_dev == dev_ &&
            file.st_ino == ino_) {
            const auto size = static_cast<std::uint64_t>(file.st_size);
            const std::uint64_t from = size > max_bytes ? size - max_bytes : 0;
            std::string bytes(static_cast<std::size_t>(size - from), '\0');
            std::size_t got = 0;
            while (got < bytes.size()) {
                const ssize_t n = ::pread(reader, bytes.data() + got, bytes.size() - got,
                                          static_cast<off_t>(from + got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
            }
            if (got == bytes.size())
                text = std::move(bytes);
        }
        ::close(reader);
        return text;
    }

    int truncate(std::uint64_t size) override {
        return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : errno;
    }

    int sync() override {
        // The data is what counts; fdatasync leaves out metadata such as the
        // modification time, but not the file's length.
        if (::fdatasync(fd_) == 0)
            return 0;
        // EINVAL: a file that cannot be synced (a pipe, a terminal): nothing to lose.
        return errno == EINVAL ? 0 : errno;
    }

    PathCheck check_path() override {
        struct stat named {};
        if (::stat(path_.c_str(), &named) != 0)
            return errno == ENOENT || errno == ENOTDIR ? PathCheck::other_file : PathCheck::unknown;
        return named.st_dev == dev_ && named.st_ino == ino_ ? PathCheck::same_file
                                                            : PathCheck::other_file;
    }

private:
    // Held on the writer's thread, the only one that writes: the signal of a
    // failed write stays pending there until it is taken.
    void hold_write_signals() {
        if (signals_held_)
            return;
        const sigset_t signals = write_signals();
        signals_held_ = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr) == 0;
    }
    static void drop_pending_signal(int signal) {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        const timespec none{0, 0};
        while (::sigtimedwait(&one, nullptr, &none) < 0 && errno == EINTR) {
        }
    }

    std::string path_;
    int fd_;
    int wake_fd_;
    dev_t dev_;
    ino_t ino_;
    bool signals_held_ = false;
};

}  // namespace

std::unique_ptr<RecordingSink> open_recording_sink(const std::string& path, int& error) {
    // Opened on the GUI thread: a FIFO that nobody reads would block the
    // open until somebody does. Not blocking, it fails at once (ENXIO), and
    // a full pipe says so (EAGAIN) instead of holding the writer.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    struct stat file {};
    const int wake_fd = ::fstat(fd, &file) == 0 ? ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1;
    if (wake_fd < 0) {
        error = errno;
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<PosixSink>(path, fd, wake_fd, file);
}

}  // namespace korvane::values
