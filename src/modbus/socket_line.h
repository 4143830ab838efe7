#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace korvane::modbus
