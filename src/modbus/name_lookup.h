#pragma once
// Looking a host name up, bounded: the system's resolver cannot be cut short
// (glibc's getaddrinfo waits out its own time-outs, 5 s a try and a name
// server), so it runs on a thread of its own that the caller can leave behind.
// What it finds after that is dropped; the thread holds nothing of the caller.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace korvane::modbus {

// The addresses of a host, as numeric text ("127.0.0.1", "::1"), in the
// resolver's order; throws ModbusError with the resolver's description.
using NameLookup = std::function<std::vector<std::string>(const std::string& host)>;

// The lookup's addresses, or ModbusError: the lookup's own, or "name lookup for
// {host} did not finish within {budget} ms".
std::vector<std::string> look_up_within(const NameLookup& lookup, const std::string& host,
                                        std::chrono::milliseconds budget);

}  // namespace korvane::modbus
