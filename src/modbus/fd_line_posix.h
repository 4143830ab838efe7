#pragma once
// What the serial and the socket line share on Linux: a non-blocking
// descriptor, waited on with ppoll together with an eventfd that cancel()
// writes to. ppoll takes its time-out in nanoseconds, so a wait for the
// line's silence lasts what the standard asks, not a rounded millisecond.

#include <poll.h>

#include <atomic>
#include <string>

#include "modbus/line.h"

namespace korvane::modbus {

class FdLine : public Line {
public:
    ~FdLine() override;

    bool is_open() const override { return fd_ >= 0; }
    void shut() noexcept override;
    void write(std::span<const std::uint8_t> data, Clock::time_point deadline) override;
    Arrived read(std::size_t max, Clock::time_point deadline) override;
    void cancel() noexcept override;
    void clear_cancel() override;

protected:
    FdLine();

    // Takes over a descriptor opened non-blocking.
    void adopt(int fd) noexcept;
    int fd() const { return fd_; }

    // What has arrived, up to max bytes, into the buffer, as read() waits
    // for it; 0 when none came by the deadline.
    std::size_t read_into(std::uint8_t* buffer, std::size_t max, Clock::time_point deadline);
    // Until the descriptor is ready for `events` or the deadline passes;
    // false at the deadline. Throws a cancelled ModbusError on a cancel.
    bool wait_for(short events, Clock::time_point deadline);
    void throw_if_cancelled() const;

    // What a transport does with a descriptor: a socket sends without SIGPIPE.
    virtual long write_raw(const std::uint8_t* data, std::size_t size);
    // A read of 0 bytes: the peer ended the stream.
    [[noreturn]] virtual void end_of_stream();
    // Shuts the line and throws the system's description of `error`.
    [[noreturn]] virtual void fail(int error);

private:
    void throw_if_unusable() const;

    int fd_ = -1;
    // Readable while a cancel() is pending.
    int wake_fd_ = -1;
    std::atomic<bool> cancelled_{false};
};

// The system's description of an errno value, as the user reads it.
std::string system_text(int error);

}  // namespace korvane::modbus
