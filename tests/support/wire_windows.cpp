// The wire of the test peers on Windows: Winsock for TCP, and a COM port for
// RTU. Windows makes no pty pairs: the runner (scripts/test-windows.sh) makes
// one with socat on the Linux side and maps its ends to two COM ports, named
// by KORVANE_RESPONDER_PORT (served on) and KORVANE_RESPONDER_CLIENT_PORT
// (opened by the master).
// winsock2.h first: windows.h alone would bring the old winsock.h in.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "wire.h"

namespace korvane::test {
namespace {

// Winsock must be started before any other socket call, and cleaned up after the last one.
struct Winsock {
    Winsock() {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { ::WSACleanup(); }
};
// Built before main runs and destroyed after it returns, so it spans the sockets that tests open
// and close within main.
const Winsock winsock;

// Hang-ups and errors count as readable, as recv then returns without waiting. WSAPoll reports
// them unasked, so only POLLRDNORM is requested.
bool socket_readable(SOCKET s, int timeout_ms) {
    WSAPOLLFD p{s, POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, timeout_ms) > 0 && (p.revents & (POLLRDNORM | POLLHUP | POLLERR));
}

class SocketWire : public Wire {
public:
    // Takes over the socket, which the destructor closes.
    explicit SocketWire(SOCKET s) : s_(s) {}
    ~SocketWire() override { ::closesocket(s_); }

    bool readable(int timeout_ms) override { return socket_readable(s_, timeout_ms); }
    long read_some(std::uint8_t* into, std::size_t size) override {
        // recv's own results already fit the interface: 0 once the peer has closed, and
        // SOCKET_ERROR, which is -1, on a failure.
        return ::recv(s_, reinterpret_cast<char*>(into), int(size), 0);
    }
    bool has_input() override {
        u_long waiting = 0;
        // Only queued bytes count here, so a closed connection with nothing left to read gives
        // false.
        return ::ioctlsocket(s_, FIONREAD, &waiting) == 0 && waiting > 0;
    }
    void write_all(const Bytes& bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // send may take only a part, so the loop goes on from `done`. Winsock raises no signal
            // for a lost peer: the call returns SOCKET_ERROR and the loop ends.
            const int n = ::send(s_, reinterpret_cast<const char*>(bytes.data() + done),
                                 int(bytes.size() - done), 0);
            if (n <= 0)
                return;
            done += std::size_t(n);
        }
    }
    bool writable(int timeout_ms) override {
        WSAPOLLFD p{s_, POLLWRNORM, 0};
        return ::WSAPoll(&p, 1, timeout_ms) > 0 && (p.revents & (POLLWRNORM | POLLHUP | POLLERR));
    }
    void reset_on_close() override {
        // On, with 0 seconds: closesocket then discards unsent data and aborts the connection.
        linger hard{1, 0};
        ::setsockopt(s_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    }

private:
    SOCKET s_;
};

// A COM port whose reads return at once with what has arrived.
class ComWire : public Wire {
public:
    // Takes over a handle that open_pty has given its timeouts; read_some relies on them to return
    // at once.
    explicit ComWire(HANDLE port) : port_(port) {}
    ~ComWire() override { ::CloseHandle(port_); }

    // WSAPoll takes sockets only, so the port's input queue is checked again and again, with short
    // sleeps between. The queue is looked at before the clock, so a timeout of 0 still finds bytes
    // that are already there.
    bool readable(int timeout_ms) override {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!has_input()) {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    long read_some(std::uint8_t* into, std::size_t size) override {
        DWORD got = 0;
        // With nothing queued, ReadFile succeeds and `got` stays 0, which callers take for the end
        // of the stream. Call this only after readable() or has_input() has returned true.
        if (!::ReadFile(port_, into, DWORD(size), &got, nullptr))
            return -1;
        return long(got);
    }
    bool has_input() override {
        COMSTAT status{};
        DWORD errors = 0;
        // cbInQue is the number of bytes received but not yet read. The call also clears a pending
        // line error.
        return ::ClearCommError(port_, &errors, &status) && status.cbInQue > 0;
    }
    void write_all(const Bytes& bytes) override {
        // The handle is not overlapped and has no write timeout, so a single call waits until the
        // bytes are written. Without an OVERLAPPED, `written` has to be passed.
        DWORD written = 0;
        ::WriteFile(port_, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    }

private:
    HANDLE port_;
};

// Binds to a free loopback port and hands back the socket, with the bound address in `address` and
// its length in `size`. It does not listen, so free_tcp_port can share it with SocketListener. The
// caller closes the socket.
SOCKET loopback_socket(bool ipv6, sockaddr_storage& address, int& size) {
    const SOCKET s = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Clears the port too, and port 0 asks bind for a free one. The storage is big enough for
    // either family; `size` tells bind which part counts.
    address = {};
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        size = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof *a;
    }
    ::bind(s, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    return s;
}

// The family decides which layout to read. Ports are stored high byte first: the bytes 1F 90 give
// 8080.
int port_of(const sockaddr_storage& address) {
    return address.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
               : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

class SocketListener : public Listener {
public:
    explicit SocketListener(bool ipv6) {
        // Left unset here because loopback_socket clears and fills it.
        sockaddr_storage address;
        int size = 0;
        s_ = loopback_socket(ipv6, address, size);
        port_ = port_of(address);
        ::listen(s_, 4);
    }
    ~SocketListener() override { ::closesocket(s_); }

    std::unique_ptr<Wire> accept(int timeout_ms) override {
        // Waits for a queued connection first, as accept itself has no timeout.
        if (!socket_readable(s_, timeout_ms))
            return nullptr;
        const SOCKET connection = ::accept(s_, nullptr, nullptr);
        // SOCKET is unsigned, so the `< 0` test used for descriptors would never be true here.
        if (connection == INVALID_SOCKET)
            return nullptr;
        // Sends small frames at once rather than holding them for an acknowledgement.
        BOOL yes = TRUE;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes),
                     sizeof yes);
        return std::make_unique<SocketWire>(connection);
    }

private:
    SOCKET s_ = INVALID_SOCKET;
};

// getenv returns null for an unset name, from which no std::string may be built. Unset and empty
// look the same to the caller.
std::string from_environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

std::unique_ptr<Listener> listen_on_loopback(bool ipv6) {
    return std::make_unique<SocketListener>(ipv6);
}

StalledListener::StalledListener(const std::string& at, int port) {
    sockaddr_storage address{};
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address);
    ipv4->sin_family = AF_INET;
    ::inet_pton(AF_INET, at.c_str(), &ipv4->sin_addr);
    ipv4->sin_port = htons(u_short(port));
    // The length of the IPv4 address, not of the whole storage, goes to bind, getsockname and
    // connect.
    int size = sizeof *ipv4;
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    // The header stores sockets as intptr_t, which needs no Winsock types; the destructor casts
    // them back.
    listener_ = std::intptr_t(listener);
    ::listen(listener, 0);
    port_ = port_of(address);
    for (int i = 0; i < 4; ++i) {
        const SOCKET filler = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // Must be set before connect, or a filler that finds the queue full would block the
        // constructor.
        u_long non_blocking = 1;
        ::ioctlsocket(filler, FIONBIO, &non_blocking);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), size);
        fillers_.push_back(std::intptr_t(filler));
    }
    // Lets the fillers' connects reach the queue before a test makes its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

StalledListener::~StalledListener() {
    for (const std::intptr_t s : fillers_)
        ::closesocket(SOCKET(s));
    ::closesocket(SOCKET(listener_));
}

int free_tcp_port() {
    sockaddr_storage address;
    int size = 0;
    const SOCKET s = loopback_socket(false, address, size);
    ::closesocket(s);
    // `address` is a copy, so the port can still be read after the socket is closed.
    return port_of(address);
}

// Opens the served port and returns it with the client's name. If a name is unset or the served
// port cannot be opened, `master` is null.
Pty open_pty() {
    const std::string served = from_environment("KORVANE_RESPONDER_PORT");
    const std::string device = from_environment("KORVANE_RESPONDER_CLIENT_PORT");
    if (served.empty() || device.empty())
        return {};
    // The prefix addresses the device directly, which COM10 and above need: COM12 becomes
    // \\.\COM12. A COM port cannot be shared, hence the share mode of 0.
    const HANDLE port = ::CreateFileA(("\\\\.\\" + served).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return {};
    // The fields left at 0 matter too: with both read totals at 0 the interval below makes reads
    // return at once, and the write totals at 0 set no limit.
    COMMTIMEOUTS at_once{};
    at_once.ReadIntervalTimeout = MAXDWORD;  // a read takes what is there and returns
    ::SetCommTimeouts(port, &at_once);
    // Whatever an earlier test left on the line, at either end, is no part of
    // this one: a pty pair of its own would hold nothing.
    ::PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
    // Opened only to empty its queues, then closed again so that the master under test can open
    // it. If it cannot be opened, the purge is skipped and the served end is still returned.
    const HANDLE client = ::CreateFileA(("\\\\.\\" + device).c_str(), GENERIC_READ | GENERIC_WRITE,
                                        0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client != INVALID_HANDLE_VALUE) {
        ::PurgeComm(client, PURGE_RXCLEAR | PURGE_TXCLEAR);
        ::CloseHandle(client);
    }
    return {std::make_unique<ComWire>(port), device};
}

}  // namespace korvane::test
