#pragma once
// The platform's part of the scriptable slave: a byte stream (the master end
// of a pty, or a TCP connection), a loopback listener, and the ports and pty
// pairs the tests ask for. Everything built on these is written once for
// every platform; wire_posix.cpp is the only file that knows the system.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane::test {

using Bytes = std::vector<std::uint8_t>;

// One end of a byte stream; closed when destroyed.
class Wire {
public:
    virtual ~Wire() = default;
    // Until something can be read (bytes, or a hang-up), or timeout_ms passed.
    virtual bool readable(int timeout_ms) = 0;
    // Bytes read: more than 0, or 0 at the end of the stream, or -1 on an error.
    virtual long read_some(std::uint8_t* into, std::size_t size) = 0;
    // Bytes waiting to be read; a hang-up alone is no input.
    virtual bool has_input() = 0;
    // Gives up quietly when the other end is gone.
    virtual void write_all(const Bytes& bytes) = 0;
    // Until a write would not wait (or the other end is gone), or timeout_ms passed.
    virtual bool writable(int /*timeout_ms*/) { return true; }
    // TCP: the close that follows sends a RST rather than a FIN.
    virtual void reset_on_close() {}
};

class Listener {
public:
    virtual ~Listener() = default;
    int port() const { return port_; }
    // A connection that came within timeout_ms, or none.
    virtual std::unique_ptr<Wire> accept(int timeout_ms) = 0;

protected:
    int port_ = 0;
};

// Listens on 127.0.0.1, or on ::1 when ipv6.
std::unique_ptr<Listener> listen_on_loopback(bool ipv6);

// A listener that never accepts, its queue filled: a connect to it gets no
// answer. On 127.0.0.1 and a free port, or on the loopback address and port
// given (another 127.x address beside a slave's port, say).
class StalledListener {
public:
    explicit StalledListener(const std::string& address = "127.0.0.1", int port = 0);
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;
    int port() const { return port_; }

private:
    // Descriptors on POSIX, SOCKETs on Windows.
    std::intptr_t listener_ = -1;
    std::vector<std::intptr_t> fillers_;
    int port_ = 0;
};

// A TCP port on 127.0.0.1 that nobody listens on right now.
int free_tcp_port();

// A pty in raw mode: the master end to serve on, and the device a client opens.
struct Pty {
    std::unique_ptr<Wire> master;  // none when no pty could be made
    std::string device;
};
Pty open_pty();

}  // namespace korvane::test
