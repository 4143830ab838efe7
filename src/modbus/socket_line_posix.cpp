// The socket line on Linux: a non-blocking TCP socket, connected with a
// deadline, sent to without SIGPIPE.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "modbus/client.h"
#include "modbus/fd_line_posix.h"
#include "modbus/socket_line.h"

namespace korvane::modbus {
namespace {

// The resolver's failures in the words users have seen from the start.
std::string lookup_text(int code) {
    switch (code) {
        case EAI_AGAIN:
            return "Host not found (non-authoritative), try again later";
        case EAI_FAIL:
            return "A non-recoverable error occurred during database lookup";
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
            return "Host not found (authoritative)";
        case EAI_SERVICE:
            return "Service not found";
        case EAI_SYSTEM:
            return system_text(errno);
        default:
            return ::gai_strerror(code);
    }
}

struct AddressesDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using Addresses = std::unique_ptr<addrinfo, AddressesDeleter>;

class SocketLine final : public FdLine {
public:
    SocketLine(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {
        // "[::1]" is how people write an IPv6 literal next to a port.
        if (host_.size() > 2 && host_.front() == '[' && host_.back() == ']') {
            host_ = host_.substr(1, host_.size() - 2);
        }
    }

    bool open(Clock::time_point deadline) override {
        shut();
        throw_if_cancelled();
        const Addresses addresses = resolve();
        for (const addrinfo* address = addresses.get(); address; address = address->ai_next) {
            if (connect_to(*address, deadline)) {
                return true;
            }
            if (now() >= deadline) {
                break;
            }
        }
        return false;
    }

protected:
    long write_raw(const std::uint8_t* data, std::size_t size) override {
        return ::send(fd(), data, size, MSG_NOSIGNAL);
    }

private:
    Addresses resolve() const {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const int code =
            ::getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found);
        if (code != 0) {
            throw ModbusError(lookup_text(code));
        }
        return Addresses(found);
    }

    // True once this address accepted; false when it refused or the deadline
    // passed.
    bool connect_to(const addrinfo& address, Clock::time_point deadline) {
        const int fd =
            ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                     address.ai_protocol);
        if (fd < 0) {
            return false;
        }
        adopt(fd);
        if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                shut();
                return false;
            }
            bool writable = false;
            try {
                writable = wait_for(POLLOUT, deadline);
            } catch (...) {
                shut();
                throw;
            }
            int error = 0;
            socklen_t length = sizeof error;
            if (!writable || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
                error != 0) {
                shut();
                return false;
            }
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return true;
    }

    std::string host_;
    const std::uint16_t port_;
};

}  // namespace

LinePtr make_socket_line(std::string host, std::uint16_t port) {
    return std::make_unique<SocketLine>(std::move(host), port);
}

}  // namespace korvane::modbus
