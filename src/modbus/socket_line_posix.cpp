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

// The addresses for the host's name or literal; numeric_only: never ask a
// name server. Empty with `code` set when there are none.
Addresses addresses_of(const std::string& host, std::uint16_t port, bool numeric_only, int& code) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | (numeric_only ? AI_NUMERICHOST : 0);
    addrinfo* found = nullptr;
    code = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    return Addresses(code == 0 ? found : nullptr);
}

std::string numeric_text(const addrinfo& address) {
    char text[NI_MAXHOST] = {};
    ::getnameinfo(address.ai_addr, address.ai_addrlen, text, sizeof text, nullptr, 0,
                  NI_NUMERICHOST);
    return text;
}

class SocketLine final : public FdLine {
public:
    SocketLine(std::string host, std::uint16_t port, NameLookup lookup)
        : host_(host_without_brackets(std::move(host))), port_(port), lookup_(std::move(lookup)) {
        if (!lookup_) {
            lookup_ = system_name_lookup;
        }
    }

    bool open(Clock::time_point deadline) override {
        shut();
        throw_if_cancelled();
        const auto budget = whole_budget(deadline, now());
        addresses_ = look_up(budget);
        // The lookup has had its time; the connection gets its own.
        return connect_to_any(now() + budget);
    }

    bool reopen(Clock::time_point deadline) override {
        shut();
        throw_if_cancelled();
        return connect_to_any(deadline);
    }

protected:
    long write_raw(const std::uint8_t* data, std::size_t size) override {
        return ::send(fd(), data, size, MSG_NOSIGNAL);
    }

private:
    // A literal at once; a name by the lookup, bounded by the budget.
    std::vector<Addresses> look_up(std::chrono::milliseconds budget) const {
        int code = 0;
        std::vector<Addresses> found;
        if (Addresses literal = addresses_of(host_, port_, true, code)) {
            found.push_back(std::move(literal));
            return found;
        }
        for (const std::string& numeric : look_up_within(lookup_, host_, budget)) {
            if (Addresses address = addresses_of(numeric, port_, true, code)) {
                found.push_back(std::move(address));
            }
        }
        if (found.empty()) {
            throw ModbusError(lookup_text(EAI_NONAME));
        }
        return found;
    }

    // Tries each address with its share of what is left until the deadline.
    bool connect_to_any(Clock::time_point deadline) {
        std::vector<const addrinfo*> each;
        for (const Addresses& list : addresses_) {
            for (const addrinfo* address = list.get(); address; address = address->ai_next) {
                each.push_back(address);
            }
        }
        for (std::size_t i = 0; i < each.size(); ++i) {
            const Clock::time_point start = now();
            if (start >= deadline) {
                break;
            }
            if (connect_to(*each[i], share_of(start, deadline, each.size() - i))) {
                return true;
            }
        }
        return false;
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
    NameLookup lookup_;
    // What the last open() found, for reopen().
    std::vector<Addresses> addresses_;
};

}  // namespace

LinePtr make_socket_line(std::string host, std::uint16_t port, NameLookup lookup) {
    return std::make_unique<SocketLine>(std::move(host), port, std::move(lookup));
}

std::vector<std::string> system_name_lookup(const std::string& host) {
    int code = 0;
    const Addresses found = addresses_of(host, 0, false, code);
    if (!found) {
        throw ModbusError(lookup_text(code));
    }
    std::vector<std::string> addresses;
    for (const addrinfo* address = found.get(); address; address = address->ai_next) {
        addresses.push_back(numeric_text(*address));
    }
    return addresses;
}

}  // namespace korvane::modbus
