#pragma once
// A byte stream to the slave: a serial port or a TCP connection. The engine
// knows a line by this interface alone; each platform has its serial and its
// socket line (the *_posix and *_windows files), and the fuzz targets have a
// line on virtual time.
//
// Requests use a line from one thread at a time (the client's turn); cancel()
// may come from any thread, at any moment.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "modbus/fault.h"
#include "modbus/line_framing.h"

namespace korvane::modbus {

using Clock = std::chrono::steady_clock;

class Line {
public:
    virtual ~Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // Opens the line, closing it first if it was open. False when the peer
    // could not be reached by the deadline; throws ModbusError with the
    // system's description when it cannot be opened at all, and a cancelled
    // one when a cancel() is pending.
    virtual bool open(Clock::time_point deadline) = 0;
    // Opens a line that was lost (the slave hung up, the device went away)
    // again, by what open() found: a socket's addresses are not looked up anew.
    virtual bool reopen(Clock::time_point deadline) { return open(deadline); }
    virtual bool is_open() const = 0;
    // Closes the line; a closed line throws LinkFault::closed on use.
    virtual void shut() noexcept = 0;

    // Hands all of the bytes over by the deadline, or throws ModbusError (the
    // line is shut then).
    virtual void write(std::span<const std::uint8_t> data, Clock::time_point deadline) = 0;
    // Whatever has arrived, up to max bytes, with what the port said of them,
    // waiting for the first byte until the deadline; no bytes when none came
    // by then. A deadline already passed takes what is waiting, without
    // waiting. Throws ModbusError when the line fails, which shuts it.
    virtual Arrived read(std::size_t max, Clock::time_point deadline) = 0;

    // How characters go on the line from now on, kept when it is opened
    // again. False when the line cannot take the framing (a pty has no
    // parity, some adapters have no odd parity): the one before stays then.
    // A line without such settings (a socket) takes 8N1 alone.
    virtual bool set_framing(const Framing& framing) { return framing == framing_8n1; }

    // Ends a wait on the line at once, from any thread: the waiting call and
    // every later one throw LinkFault::cancelled until clear_cancel().
    virtual void cancel() noexcept = 0;
    // Forgets a cancel, before the line is opened for a new connection.
    virtual void clear_cancel() = 0;

    // Every wait of the engine is measured on this clock.
    virtual Clock::time_point now() const { return Clock::now(); }

protected:
    Line() = default;
};

using LinePtr = std::unique_ptr<Line>;

}  // namespace korvane::modbus
