#pragma once
// A byte stream to the slave with time-limited reads and writes, on Asio.
// Requests use it from one thread at a time; cancel() may come from any thread.

#include <asio.hpp>
#include <atomic>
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
    AsioLine(const AsioLine&) = delete;
    AsioLine& operator=(const AsioLine&) = delete;

    bool is_open() const { return stream_.is_open(); }

    // Throws ModbusError when the bytes cannot be handed over in time.
    void write(std::span<const std::uint8_t> data, Clock::time_point deadline) {
        throw_if_unusable();
        // A request fits the kernel's buffer nearly always: hand it over at once
        // and wait on the line only for what did not fit.
        if constexpr (requires(asio::error_code & e) { stream_.non_blocking(true, e); }) {
            asio::error_code error;
            if (!stream_.non_blocking()) {
                stream_.non_blocking(true, error);
            }
            const std::size_t done =
                error ? 0 : stream_.write_some(asio::buffer(data.data(), data.size()), error);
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

    // Ends a wait on the line at once, from any thread; the line stays unusable
    // until reset_cancel().
    void cancel() noexcept {
        cancelled_ = true;
        asio::post(context_, [this] {
            asio::error_code ignored;
            stream_.cancel(ignored);
        });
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
};

}  // namespace korvane::modbus
