#include "modbus/fd_line_posix.h"

#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "modbus/fault_text.h"

namespace korvane::modbus {
namespace {

timespec time_left(Clock::time_point deadline, Clock::time_point now) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
    return timespec{static_cast<time_t>(seconds.count()),
                    static_cast<long>((left - seconds).count())};
}

bool would_block(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Linux lets a timed wait of an ordinary thread end up to 50 us late (its
// timer slack), so that wake-ups can be merged; the line's silence is timed
// to the microsecond, so a thread that waits on a line asks for none. Once
// for each thread: a new one starts with its creator's slack.
void without_timer_slack() {
    thread_local bool done = false;
    if (!done) {
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        done = true;
    }
}

}  // namespace

std::string system_text(int error) {
    return std::generic_category().message(error);
}

FdLine::FdLine() : wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wake_fd_ < 0) {
        throw faults::no_wake_up(system_text(errno));
    }
}

FdLine::~FdLine() {
    shut();
    ::close(wake_fd_);
}

void FdLine::adopt(int fd) noexcept {
    shut();
    fd_ = fd;
}

void FdLine::shut() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void FdLine::cancel() noexcept {
    cancelled_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

void FdLine::clear_cancel() {
    // The flag first: a cancel() that comes meanwhile sets it again, and its
    // wake-up is drained with the old one.
    cancelled_ = false;
    std::uint64_t pending = 0;
    [[maybe_unused]] const ssize_t taken = ::read(wake_fd_, &pending, sizeof pending);
}

void FdLine::throw_if_cancelled() const {
    if (cancelled_) {
        throw faults::request_cancelled();
    }
}

void FdLine::throw_if_unusable() const {
    throw_if_cancelled();
    if (fd_ < 0) {
        throw faults::link_closed();
    }
}

bool FdLine::wait_for(short events, Clock::time_point deadline) {
    while (true) {
        throw_if_cancelled();
        const Clock::time_point start = now();
        if (deadline <= start) {
            return false;
        }
        const timespec wait = time_left(deadline, start);
        without_timer_slack();
        pollfd watched[2] = {{fd_, events, 0}, {wake_fd_, POLLIN, 0}};
        const int ready = ::ppoll(watched, 2, &wait, nullptr);
        if (ready < 0 && errno != EINTR) {
            fail(errno);
        }
        throw_if_cancelled();
        // An error or a hang-up counts as ready: the next call says which.
        if (ready > 0 && watched[0].revents != 0) {
            return true;
        }
    }
}

long FdLine::write_raw(const std::uint8_t* data, std::size_t size) {
    return ::write(fd_, data, size);
}

void FdLine::end_of_stream() {
    shut();
    throw faults::closed_by_slave("End of file");
}

void FdLine::fail(int error) {
    shut();
    throw faults::system_failure(system_text(error));
}

void FdLine::write(std::span<const std::uint8_t> data, Clock::time_point deadline) {
    // A request fits the kernel's buffer nearly always: it goes at once, and
    // the line is waited on only for what did not fit.
    throw_if_unusable();
    while (!data.empty()) {
        throw_if_unusable();
        const long done = write_raw(data.data(), data.size());
        if (done >= 0) {
            data = data.subspan(static_cast<std::size_t>(done));
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (!would_block(errno)) {
            fail(errno);
        }
        if (!wait_for(POLLOUT, deadline)) {
            shut();
            throw faults::sending_timed_out();
        }
    }
}

Arrived FdLine::read(std::size_t max, Clock::time_point deadline) {
    Arrived arrived;
    arrived.bytes.resize(max);
    arrived.bytes.resize(read_into(arrived.bytes.data(), max, deadline));
    return arrived;
}

std::size_t FdLine::read_into(std::uint8_t* buffer, std::size_t max, Clock::time_point deadline) {
    // Wait first, then read: an answer costs a wait and a read, and no read
    // that finds nothing. A deadline already passed reads once, at once.
    bool ready = deadline <= now();
    while (true) {
        throw_if_unusable();
        if (max == 0) {
            return 0;
        }
        if (!ready && !wait_for(POLLIN, deadline)) {
            return 0;
        }
        throw_if_unusable();
        const ssize_t bytes = ::read(fd_, buffer, max);
        if (bytes > 0) {
            return static_cast<std::size_t>(bytes);
        }
        if (bytes == 0) {
            end_of_stream();
        }
        if (errno == EINTR) {
            ready = true;  // read again
            continue;
        }
        if (!would_block(errno)) {
            fail(errno);
        }
        if (deadline <= now()) {
            return 0;
        }
        ready = false;
    }
}

}  // namespace korvane::modbus
