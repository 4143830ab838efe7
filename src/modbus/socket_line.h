#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modbus/line.h"
#include "modbus/name_lookup.h"

namespace korvane::modbus {

// A TCP connection to host:port, with TCP_NODELAY. Not opened yet. Its open()
// takes the time to its deadline twice: once to look the host up (a literal
// IPv4 or IPv6 address, "[::1]" too, is never looked up), throwing ModbusError
// with the resolver's description when the name does not resolve, or that the
// lookup did not finish; and once more to connect, each address getting its
// share, so that one that drops connection attempts silently does not keep
// the others from being tried. reopen() connects to the addresses found then.
// `lookup` stands in for the system's resolver (tests); empty: the system's.
LinePtr make_socket_line(std::string host, std::uint16_t port, NameLookup lookup = {});

// A TCP port as the line takes it: 0 for one outside 1 to 65535, which
// check_tcp_port() refuses at connect with its text.
std::uint16_t tcp_port_or_zero(int port);
void check_tcp_port(int port);

// The system's resolver: the host's addresses as numeric text.
std::vector<std::string> system_name_lookup(const std::string& host);

// What every platform's socket line does alike.
// "[::1]" is how people write an IPv6 literal next to a port: "::1".
std::string host_without_brackets(std::string host);
// The time left to the deadline in whole milliseconds, as the time-out was
// given: the microseconds since it was taken are no part of the budget.
std::chrono::milliseconds whole_budget(Clock::time_point deadline, Clock::time_point now);
// The deadline of the next of `left` addresses: its share of what is left.
Clock::time_point share_of(Clock::time_point start, Clock::time_point deadline, std::size_t left);

// What every platform's socket line does alike, on the platform's line
// `Base`: open() looks the host up (a literal at once, a name within the
// budget) and connects; reopen() connects to the addresses found then. Each
// address is tried with its share of what is left. The platform says what an
// address is and how one is connected to.
template <class Base, class Address>
class SocketLineOf : public Base {
public:
    bool open(Clock::time_point deadline) override {
        this->shut();
        this->throw_if_cancelled();
        const auto budget = whole_budget(deadline, this->now());
        addresses_ = look_up(budget);
        // The lookup has had its time; the connection gets its own.
        return connect_to_any(this->now() + budget);
    }

    bool reopen(Clock::time_point deadline) override {
        this->shut();
        this->throw_if_cancelled();
        return connect_to_any(deadline);
    }

protected:
    SocketLineOf(std::string host, std::uint16_t port, NameLookup lookup)
        : host_(host_without_brackets(std::move(host))), port_(port), lookup_(std::move(lookup)) {
        if (!lookup_) {
            lookup_ = system_name_lookup;
        }
    }

    // The addresses of a numeric host (an IPv4 or IPv6 literal); none for a name.
    virtual std::vector<Address> addresses_of(const std::string& numeric) const = 0;
    // True once the address accepted; false when it refused or the deadline passed.
    virtual bool connect_to(const Address& address, Clock::time_point deadline) = 0;
    // What a name that gave no address says, in the platform's words.
    [[noreturn]] virtual void throw_not_found() const = 0;

    const std::string host_;
    const std::uint16_t port_;

private:
    std::vector<Address> look_up(std::chrono::milliseconds budget) const {
        std::vector<Address> found = addresses_of(host_);
        if (!found.empty()) {
            return found;
        }
        for (const std::string& numeric : look_up_within(lookup_, host_, budget)) {
            std::vector<Address> more = addresses_of(numeric);
            found.insert(found.end(), more.begin(), more.end());
        }
        if (found.empty()) {
            throw_not_found();
        }
        return found;
    }

    bool connect_to_any(Clock::time_point deadline) {
        for (std::size_t i = 0; i < addresses_.size(); ++i) {
            const Clock::time_point start = this->now();
            if (start >= deadline) {
                break;
            }
            if (connect_to(addresses_[i], share_of(start, deadline, addresses_.size() - i))) {
                return true;
            }
        }
        this->shut();
        return false;
    }

    NameLookup lookup_;
    // What the last open() found, for reopen().
    std::vector<Address> addresses_;
};

}  // namespace korvane::modbus
