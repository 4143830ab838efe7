#pragma once
// A byte stream to the slave with time-limited reads and writes, on Asio.
// Requests use it from one thread at a time; cancel() may come from any thread.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "modbus/client.h"

namespace korvane::modbus {

using Clock = std::chrono::steady_clock;

inline const char* const closed_link_text = "the link is closed";
// A request under way when close() came, wherever it was on the line.
inline const char* const cancelled_text = "request cancelled: the link was closed";

template <class Stream>
class AsioLine {
public:
    AsioLine() = default;
    ~AsioLine() {
        if (wake_fd_ >= 0) {
            ::close(wake_fd_);
        }
    }
    AsioLine(const AsioLine&) = delete;
    AsioLine& operator=(const AsioLine&) = delete;

    bool is_open() const { return stream_.is_open(); }

    // Throws ModbusError when the bytes cannot be handed over in time.
    void write(std::span<const std::uint8_t> data, Clock::time_point deadline) {
        throw_if_unusable();
        // A request fits the kernel's buffer nearly always: hand it over at once
        // and wait on the line only for what did not fit.
        if constexpr (is_socket) {
            make_non_blocking();
            asio::error_code error;
            const std::size_t done =
                stream_.write_some(asio::buffer(data.data(), data.size()), error);
            if (error && error != asio::error::would_block && error != asio::error::try_again) {
                fail(error);
            }
            if (done == data.size()) {
                return;
            }
            data = data.subspan(done);
        }
        const Outcome outcome = run_until(deadline, [&](auto handler) {
            asio::async_write(stream_, asio::buffer(data.data(), data.size()), handler);
        });
        if (outcome.timed_out) {
            shut();
            throw ModbusError("sending did not complete in time");
        }
        if (outcome.error) {
            fail(outcome.error);
        }
    }

    // Whatever has arrived, up to max bytes; 0 once the deadline has passed.
    // A deadline already passed reads what is waiting, without waiting.
    std::size_t read_some(std::uint8_t* buffer, std::size_t max, Clock::time_point deadline) {
        if constexpr (is_socket) {
            return read_directly(buffer, max, deadline);
        } else {
            const Outcome outcome = run_until(deadline, [&](auto handler) {
                stream_.async_read_some(asio::buffer(buffer, max), handler);
            });
            if (outcome.timed_out) {
                return 0;
            }
            if (outcome.error) {
                fail(outcome.error);
            }
            return outcome.bytes;
        }
    }

    // Ends a wait on the line at once, from any thread; the line stays unusable
    // until reset_cancel().
    void cancel() noexcept {
        cancelled_ = true;
        asio::post(context_, [this] {
            asio::error_code ignored;
            stream_.cancel(ignored);
        });
        if (wake_fd_ >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
        }
    }

    void shut() noexcept {
        asio::error_code ignored;
        stream_.close(ignored);
    }

    bool cancelled() const { return cancelled_; }

    // Makes a cancelled line usable again, before it is opened anew. A cancel
    // posted while no request waited is still queued: run it now, or it would
    // cut short the first wait on the new connection.
    void reset_cancel() {
        context_.restart();
        context_.poll();
        if (wake_fd_ >= 0) {
            std::uint64_t pending = 0;
            [[maybe_unused]] const ssize_t taken = ::read(wake_fd_, &pending, sizeof pending);
        }
        cancelled_ = false;
    }

protected:
    // One thread runs it at a time; others only post a cancel.
    asio::io_context context_{1};
    Stream stream_{context_};

private:
    struct Outcome {
        asio::error_code error;
        std::size_t bytes = 0;
        bool timed_out = false;
    };

    // A socket is written and read straight, and waited on with ppoll, not
    // through the context: an answer then costs a wait and a read, where the
    // context spends a third call on a read that finds nothing, and the master
    // asks before every request whether anything is waiting.
    static constexpr bool is_socket = requires(Stream & stream, asio::error_code& e) {
        stream.non_blocking(true, e);
    };

    void make_non_blocking() {
        if (!stream_.non_blocking()) {
            asio::error_code error;
            stream_.non_blocking(true, error);
            if (error) {
                fail(error);
            }
        }
    }

    std::size_t read_directly(std::uint8_t* buffer, std::size_t max, Clock::time_point deadline) {
        while (true) {
            const Clock::time_point start = Clock::now();
            if (deadline <= start) {
                return read_waiting(buffer, max);
            }
            throw_if_unusable();
            // A cancel() writes to the wake-up descriptor; without one, look
            // at the cancel flag often.
            Clock::duration left = deadline - start;
            if (wake_fd_ < 0) {
                left = std::min<Clock::duration>(left, std::chrono::milliseconds(20));
            }
            const auto seconds = std::chrono::floor<std::chrono::seconds>(left);
            const timespec wait{
                static_cast<time_t>(seconds.count()),
                static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
            pollfd watched[2] = {{stream_.native_handle(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            const int ready = ::ppoll(watched, wake_fd_ >= 0 ? 2 : 1, &wait, nullptr);
            if (ready < 0 && errno != EINTR) {
                fail(asio::error_code(errno, asio::system_category()));
            }
            throw_if_unusable();
            if (ready > 0 && watched[0].revents != 0) {
                // Bytes, an end of file or a reset.
                if (const std::size_t bytes = read_waiting(buffer, max)) {
                    return bytes;
                }
            }
        }
    }

    // What has arrived, without waiting; 0 when nothing has.
    std::size_t read_waiting(std::uint8_t* buffer, std::size_t max) {
        throw_if_unusable();
        make_non_blocking();
        asio::error_code error;
        const std::size_t bytes = stream_.read_some(asio::buffer(buffer, max), error);
        if (error == asio::error::would_block || error == asio::error::try_again) {
            return 0;
        }
        if (error) {
            fail(error);
        }
        return bytes;
    }

    void throw_if_unusable() const {
        if (cancelled_) {
            throw ModbusError(cancelled_text);
        }
        if (!stream_.is_open()) {
            throw ModbusError(closed_link_text);
        }
    }

    template <class Start>
    Outcome run_until(Clock::time_point deadline, Start start) {
        throw_if_unusable();
        Outcome outcome;
        bool done = false;
        context_.restart();
        start([&](const asio::error_code& error, std::size_t bytes) {
            done = true;
            outcome.error = error;
            outcome.bytes = bytes;
        });
        if (deadline <= Clock::now()) {
            context_.poll();  // only what is ready now
        } else {
            context_.run_until(deadline);
        }
        if (!done) {
            asio::error_code ignored;
            stream_.cancel(ignored);
            context_.restart();
            context_.run();
            // The operation may have completed just as the deadline passed:
            // then its bytes count, only an operation cut short timed out.
            if (outcome.error == asio::error::operation_aborted) {
                outcome.error.clear();
                outcome.timed_out = !cancelled_;
            }
        }
        if (cancelled_) {
            throw ModbusError(cancelled_text);
        }
        return outcome;
    }

    [[noreturn]] void fail(const asio::error_code& error) {
        shut();
        if (error == asio::error::eof) {
            throw ModbusError("the slave closed the connection (" + error.message() + ")");
        }
        throw ModbusError(error.message());
    }

    std::atomic<bool> cancelled_{false};
    // Readable while a cancel() is pending, for the waits that do not go
    // through the context.
    int wake_fd_ = is_socket ? ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1;
};

}  // namespace korvane::modbus
