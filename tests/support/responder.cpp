#include "responder.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace korvane::test {
namespace {

constexpr std::size_t rtu_request_size = 8;   // every request of functions 1 to 6
constexpr std::size_t tcp_request_size = 12;  // MBAP header and a 5-byte PDU

bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

// Bytes waiting to be read; a hang-up alone is no input.
bool has_input(int fd) {
    int waiting = 0;
    return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

void write_all(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) {
            const ssize_t m = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (m <= 0)
                return;
            done += static_cast<std::size_t>(m);
            continue;
        }
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::uint16_t reference_crc(const Bytes& bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) {
            const bool lsb = crc & 1;
            crc >>= 1;
            if (lsb)
                crc ^= 0xA001;
        }
    }
    return crc;
}

Bytes with_crc(Bytes bytes) {
    const std::uint16_t crc = reference_crc(bytes);
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
}

Bytes mbap(std::uint16_t transaction_id, std::uint8_t unit, const Bytes& pdu) {
    const std::size_t length = pdu.size() + 1;
    Bytes frame(7 + pdu.size());
    frame[0] = static_cast<std::uint8_t>(transaction_id >> 8);
    frame[1] = static_cast<std::uint8_t>(transaction_id & 0xFF);
    frame[4] = static_cast<std::uint8_t>(length >> 8);
    frame[5] = static_cast<std::uint8_t>(length & 0xFF);
    frame[6] = unit;
    std::copy(pdu.begin(), pdu.end(), frame.begin() + 7);
    return frame;
}

std::uint16_t transaction_id_of(const Bytes& tcp_request) {
    return static_cast<std::uint16_t>((tcp_request[0] << 8) | tcp_request[1]);
}

Responder::~Responder() {
    stop_thread();
}

void Responder::stop_thread() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Responder::start(std::function<void()> body) {
    thread_ = std::thread(std::move(body));
}

std::vector<Bytes> Responder::requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
}

bool Responder::answer(int fd, const Bytes& request) {
    int index;
    {
        std::lock_guard guard(mutex_);
        index = static_cast<int>(requests_.size());
        requests_.push_back(request);
    }
    const Reply reply = script_(index, request);
    using Clock = std::chrono::steady_clock;
    bool overlapped = false;
    // Whatever arrives before the reply is out overlaps it.
    auto watch = [&] {
        if (!overlapped && has_input(fd)) {
            overlapped = true;
            ++overlaps_;
        }
    };
    auto wait_until = [&](Clock::time_point until) {
        while (Clock::now() < until) {
            if (stop_)
                return false;
            watch();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return !stop_;
    };
    for (const Chunk& chunk : reply.chunks) {
        if (chunk.after) {
            const auto give_up = Clock::now() + std::chrono::seconds(5);
            while (!chunk.after() && Clock::now() < give_up) {
                if (!wait_until(Clock::now() + std::chrono::milliseconds(1)))
                    return false;
            }
        }
        if (!wait_until(Clock::now() + std::chrono::milliseconds(chunk.delay_ms)))
            return false;
        const int baud = pace_baud_;
        if (baud <= 0) {
            write_all(fd, chunk.bytes);
            continue;
        }
        const auto byte_time = std::chrono::microseconds((11 * 1'000'000 + baud - 1) / baud);
        auto next = Clock::now();
        for (std::uint8_t byte : chunk.bytes) {
            write_all(fd, Bytes{byte});
            next += byte_time;
            if (!wait_until(next))
                return false;
        }
    }
    return !reply.close_connection;
}

RtuResponder::RtuResponder(Script script) : Responder(std::move(script)) {
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        return;
    }
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    device_ = name;
    start([this] { serve(); });
}

RtuResponder::~RtuResponder() {
    stop_thread();
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
}

void RtuResponder::serve() {
    Bytes pending;
    while (!stopping()) {
        if (!readable(master_, 20))
            continue;
        std::uint8_t buffer[512];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pending.insert(pending.end(), buffer, buffer + n);
        while (pending.size() >= rtu_request_size) {
            const Bytes request(pending.begin(), pending.begin() + rtu_request_size);
            pending.erase(pending.begin(), pending.begin() + rtu_request_size);
            answer(master_, request);
        }
    }
}

TcpResponder::TcpResponder(Script script, bool ipv6) : Responder(std::move(script)) {
    listener_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        socklen_t size = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin6_port);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ::listen(listener_, 4);
    start([this] { serve(); });
}

TcpResponder::~TcpResponder() {
    stop_thread();
    if (listener_ >= 0)
        ::close(listener_);
}

void TcpResponder::serve() {
    using Clock = std::chrono::steady_clock;
    while (!stopping()) {
        if (!readable(listener_, 20))
            continue;
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0)
            continue;
        ++connections_;
        int yes = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        Bytes pending;
        bool open = true;
        auto last_activity = Clock::now();
        while (open && !stopping()) {
            if (!readable(connection, 5)) {
                const int idle_ms = idle_ms_;
                if (idle_ms > 0 &&
                    Clock::now() - last_activity > std::chrono::milliseconds(idle_ms)) {
                    if (idle_reset_) {
                        linger hard{1, 0};  // close() then sends a RST
                        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                    }
                    break;
                }
                continue;
            }
            std::uint8_t buffer[512];
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            pending.insert(pending.end(), buffer, buffer + n);
            while (open && pending.size() >= tcp_request_size) {
                const Bytes request(pending.begin(), pending.begin() + tcp_request_size);
                pending.erase(pending.begin(), pending.begin() + tcp_request_size);
                open = answer(connection, request);
            }
            last_activity = Clock::now();
        }
        ::close(connection);
    }
}

}  // namespace korvane::test
