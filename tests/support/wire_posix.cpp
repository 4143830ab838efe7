// The wire of the test peers on POSIX: descriptors, poll, openpty and BSD sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "wire.h"

namespace korvane::test {
namespace {

// A hang-up or an error counts as readable, since the next read then returns at once with the end
// or the failure. poll reports both without being asked, so only POLLIN is requested. A timeout of
// 0 just looks; a negative one waits without limit.
bool fd_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

// Carries a TCP connection or the master end of a pty: `socket_` picks recv and send or read and
// write, and the other calls are the same for both. It owns both descriptors.
class FdWire : public Wire {
public:
    // `keep` is closed with the wire: the pty's other end, held open so that
    // the master end sees no hang-up while no client has the device open.
    FdWire(int fd, bool socket, int keep = -1) : fd_(fd), keep_(keep), socket_(socket) {}
    ~FdWire() override {
        // `keep_` stays -1 for a TCP connection and is skipped.
        for (int fd : {fd_, keep_}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    bool readable(int timeout_ms) override { return fd_readable(fd_, timeout_ms); }

    long read_some(std::uint8_t* into, std::size_t size) override {
        // Takes what has arrived, up to `size`, so one message may need several calls. With
        // nothing there it blocks, hence readable() first.
        return long(socket_ ? ::recv(fd_, into, size, 0) : ::read(fd_, into, size));
    }

    bool has_input() override {
        int waiting = 0;
        // FIONREAD counts the queued bytes, so after a hang-up with nothing queued this is false
        // where readable() is true.
        return ::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0;
    }

    void write_all(const Bytes& bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // One call may take only a part: of 10 bytes with 4 taken, the next call sends 6 from
            // offset 4. MSG_NOSIGNAL turns the SIGPIPE of a vanished peer, which would end the
            // test process, into a plain -1.
            const ssize_t n =
                socket_ ? ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                        : ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }

    bool writable(int timeout_ms) override {
        pollfd p{fd_, POLLOUT, 0};
        // A dead connection counts as writable, because a write to it fails at once instead of
        // waiting.
        return ::poll(&p, 1, timeout_ms) > 0 && (p.revents & (POLLOUT | POLLHUP | POLLERR));
    }

    void reset_on_close() override {
        // Lingering switched on with a time of 0 makes close() drop unsent data and abort the
        // connection.
        linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }

private:
    int fd_;
    int keep_;
    bool socket_;
};

class SocketListener : public Listener {
public:
    explicit SocketListener(bool ipv6) {
        fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (ipv6) {
            // The zeroed address leaves the port at 0, so bind picks a free one and getsockname
            // reads it back into `port_`.
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_loopback;
            socklen_t size = sizeof address;
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
            port_ = ntohs(address.sin6_port);
        } else {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof address;
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
            port_ = ntohs(address.sin_port);
        }
        ::listen(fd_, 4);
    }
    ~SocketListener() override {
        if (fd_ >= 0)
            ::close(fd_);
    }

    std::unique_ptr<Wire> accept(int timeout_ms) override {
        // A listening socket turns readable when a connection is queued; without this wait, accept
        // would block past the timeout.
        if (!fd_readable(fd_, timeout_ms))
            return nullptr;
        const int connection = ::accept(fd_, nullptr, nullptr);
        if (connection < 0)
            return nullptr;
        // Small frames go out at once instead of waiting for earlier ones to be acknowledged.
        int yes = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        return std::make_unique<FdWire>(connection, true);
    }

private:
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<Listener> listen_on_loopback(bool ipv6) {
    return std::make_unique<SocketListener>(ipv6);
}

StalledListener::StalledListener(const std::string& at, int port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    listener_ = listener;
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, at.c_str(), &address.sin_addr);
    // Port 0 lets the system choose. getsockname then puts the real port into `address`, which the
    // fillers below connect to.
    address.sin_port = htons(std::uint16_t(port));
    socklen_t size = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a connect that finds the queue full would otherwise hang the
        // constructor.
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Kept open until the destructor, so that the places in the queue stay taken.
        fillers_.push_back(filler);
    }
    // Gives the loopback handshakes time to fill the queue before a test connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

StalledListener::~StalledListener() {
    for (const std::intptr_t fd : fillers_)
        ::close(int(fd));
    if (listener_ >= 0)
        ::close(int(listener_));
}

// Binds to port 0, notes the port and lets it go. It is not reserved afterwards, so use it soon.
int free_tcp_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

Pty open_pty() {
    int master = -1;
    int slave = -1;
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return {};
    // Raw mode turns off echo, line editing and newline conversion, which would alter binary
    // frames.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    // The slave end goes along as `keep`, so the wire closes both.
    return {std::make_unique<FdWire>(master, false, slave), name};
}

}  // namespace korvane::test
