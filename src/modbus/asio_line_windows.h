#pragma once
// What the serial and the socket line share on Windows: an Asio stream on an
// I/O completion port, each wait run on the requesting thread until its
// deadline. A cancel() from another thread is posted to that run, so that a
// wait's stream is touched only by its own thread; open and shut come from the
// thread that holds the client's turn, never during a wait.

#include <asio.hpp>
#include <atomic>
#include <string>

#include "modbus/fault_text.h"
#include "modbus/line.h"

namespace korvane::modbus {

template <class Stream>
class AsioLine : public Line {
public:
    bool is_open() const override { return stream_.is_open(); }

    void shut() noexcept override {
        asio::error_code ignored;
        stream_.close(ignored);
    }

    void write(std::span<const std::uint8_t> data, Clock::time_point deadline) override {
        throw_if_unusable();
        const Outcome outcome = run_until(deadline, [&](auto handler) {
            asio::async_write(stream_, asio::buffer(data.data(), data.size()), handler);
        });
        if (outcome.error) {
            fail(outcome.error);
        }
        // Cut short at the deadline: a frame sent in part is no request.
        if (outcome.timed_out || outcome.bytes < data.size()) {
            shut();
            throw faults::sending_timed_out();
        }
    }

    Arrived read(std::size_t max, Clock::time_point deadline) override {
        Arrived arrived;
        arrived.bytes.resize(max);
        arrived.bytes.resize(read_into(arrived.bytes.data(), max, deadline));
        return arrived;
    }

    void cancel() noexcept override {
        cancelled_ = true;
        asio::post(context_, [this] {
            asio::error_code ignored;
            stream_.cancel(ignored);
        });
    }

    // A cancel posted while no request waited is still queued: run it now, or
    // it would cut short the first wait on the new connection.
    void clear_cancel() override {
        context_.restart();
        context_.poll();
        cancelled_ = false;
    }

protected:
    AsioLine() = default;

    void throw_if_cancelled() const {
        if (cancelled_) {
            throw faults::request_cancelled();
        }
    }

    // What has arrived, up to max bytes, into the buffer, as read() waits
    // for it; 0 when none came by the deadline.
    std::size_t read_into(std::uint8_t* buffer, std::size_t max, Clock::time_point deadline) {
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

    struct Outcome {
        asio::error_code error;
        std::size_t bytes = 0;
        bool timed_out = false;
    };

    // Starts the operation on the open stream and runs the context until it
    // completes or the deadline passes; a deadline already passed runs only
    // what is ready.
    template <class Start>
    Outcome run_until(Clock::time_point deadline, Start start) {
        throw_if_unusable();
        return run(deadline, start);
    }

    // The same for an operation that opens the stream itself (a connect).
    template <class Start>
    Outcome run(Clock::time_point deadline, Start start) {
        throw_if_cancelled();
        Outcome outcome;
        bool done = false;
        context_.restart();
        start([&](const asio::error_code& error, std::size_t bytes = 0) {
            done = true;
            outcome.error = error;
            outcome.bytes = bytes;
        });
        if (deadline <= now()) {
            context_.poll();
        } else {
            context_.run_until(deadline);
        }
        if (!done) {
            asio::error_code ignored;
            stream_.cancel(ignored);
            context_.restart();
            context_.run();
            // An operation cut short may have taken bytes already (a COM port's
            // read completes only after an interval with nothing new): they
            // count; only an operation that took nothing timed out.
            if (outcome.error == asio::error::operation_aborted) {
                outcome.error.clear();
                outcome.timed_out = !cancelled_ && outcome.bytes == 0;
            }
        }
        throw_if_cancelled();
        return outcome;
    }

    // Shuts the line and throws the system's description of the error.
    [[noreturn]] virtual void fail(const asio::error_code& error) {
        shut();
        if (error == asio::error::eof) {
            throw faults::closed_by_slave(error.message());
        }
        throw faults::system_failure(error.message());
    }

    // One thread runs it at a time; others only post a cancel.
    asio::io_context context_{1};
    Stream stream_{context_};

private:
    void throw_if_unusable() const {
        throw_if_cancelled();
        if (!stream_.is_open()) {
            throw faults::link_closed();
        }
    }

    std::atomic<bool> cancelled_{false};
};

}  // namespace korvane::modbus
