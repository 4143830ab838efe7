// The socket line on Linux: a non-blocking TCP socket, connected with a
// deadline, sent to without SIGPIPE.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "modbus/fault_text.h"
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
        // Not every C library defines this code or the next, hence the guards.
        case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
            return "Host not found (authoritative)";
        case EAI_SERVICE:
            return "Service not found";
        case EAI_SYSTEM:
            // The reason is in errno for this code alone, so nothing that may change errno should
            // run between getaddrinfo() and this call.
            return system_text(errno);
        default:
            return ::gai_strerror(code);
    }
}

struct AddressesDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using Addresses = std::unique_ptr<addrinfo, AddressesDeleter>;

// The addresses for the host's name or literal; numeric_only: never ask a
// name server. Empty with `code` set when there are none.
Addresses resolved(const std::string& host, std::uint16_t port, bool numeric_only, int& code) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | (numeric_only ? AI_NUMERICHOST : 0);
    addrinfo* found = nullptr;
    code = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    // The list is taken over only on success; after a failure there is none to free.
    return Addresses(code == 0 ? found : nullptr);
}

std::string numeric_text(const addrinfo& address) {
    char text[NI_MAXHOST] = {};
    ::getnameinfo(address.ai_addr, address.ai_addrlen, text, sizeof text, nullptr, 0,
                  NI_NUMERICHOST);
    return text;
}

// One address of a list that the resolver made, which it keeps alive.
struct Endpoint {
    std::shared_ptr<addrinfo> list;
    const addrinfo* entry;
};

class SocketLine final : public SocketLineOf<FdLine, Endpoint> {
public:
    SocketLine(std::string host, std::uint16_t port, NameLookup lookup)
        : SocketLineOf(std::move(host), port, std::move(lookup)) {}

protected:
    // A connection closed by the other end shows up as an EPIPE error from send() instead of a
    // signal that ends the process.
    long write_raw(const std::uint8_t* data, std::size_t size) override {
        return ::send(fd(), data, size, MSG_NOSIGNAL);
    }

    // A name yields an empty result here without any network traffic, and that is what sends
    // look_up() on to the resolver.
    std::vector<Endpoint> addresses_of(const std::string& numeric) const override {
        int code = 0;
        std::shared_ptr<addrinfo> list(resolved(numeric, port_, true, code).release(),
                                       AddressesDeleter{});
        std::vector<Endpoint> each;
        for (const addrinfo* address = list.get(); address; address = address->ai_next) {
            // Each endpoint shares ownership of the whole list, so `entry` stays valid for as long
            // as any copy of the endpoint lives.
            each.push_back(Endpoint{list, address});
        }
        return each;
    }

    // Reached when the lookup itself did not throw but none of its texts gave an address, so there
    // is no resolver code to report and a fixed one is used.
    [[noreturn]] void throw_not_found() const override {
        throw faults::system_failure(lookup_text(EAI_NONAME));
    }

    bool connect_to(const Endpoint& endpoint, Clock::time_point deadline) override {
        const addrinfo& address = *endpoint.entry;
        const int fd =
            ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                     address.ai_protocol);
        if (fd < 0) {
            return false;
        }
        // Handed over before connecting, because wait_for() and shut() take no descriptor and work
        // on the line's own. From here on, each failure has to go through shut().
        adopt(fd);
        if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
            // A non-blocking connect normally reports EINPROGRESS and carries on in the
            // background. Any other error is final for this address, and false lets
            // connect_to_any() try the next.
            if (errno != EINPROGRESS) {
                shut();
                return false;
            }
            bool writable = false;
            try {
                writable = wait_for(POLLOUT, deadline);
            } catch (...) {
                // An exception ends the whole attempt, not just this address, so the half-made
                // connection is closed before it goes on.
                shut();
                throw;
            }
            int error = 0;
            socklen_t length = sizeof error;
            // A socket turns writable when connecting fails, too; SO_ERROR tells the two apart,
            // for example with ECONNREFUSED.
            if (!writable || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
                error != 0) {
                shut();
                return false;
            }
        }
        // Small requests then go out at once instead of waiting for earlier data to be
        // acknowledged. The result is ignored, as the connection works without the option.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return true;
    }
};

}  // namespace

LinePtr make_socket_line(std::string host, std::uint16_t port, NameLookup lookup) {
    return std::make_unique<SocketLine>(std::move(host), port, std::move(lookup));
}

std::vector<std::string> system_name_lookup(const std::string& host) {
    int code = 0;
    // Port 0 is a placeholder, since only the address texts are returned; addresses_of() parses
    // them again with the line's real port.
    const Addresses found = resolved(host, 0, false, code);
    if (!found) {
        throw faults::system_failure(lookup_text(code));
    }
    std::vector<std::string> addresses;
    for (const addrinfo* address = found.get(); address; address = address->ai_next) {
        addresses.push_back(numeric_text(*address));
    }
    return addresses;
}

}  // namespace korvane::modbus
