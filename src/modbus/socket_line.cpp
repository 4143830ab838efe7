/*
 * Port, host and time arithmetic for the socket lines, free of system calls.
 */
#include "modbus/socket_line.h"

#include <algorithm>

#include "modbus/fault_text.h"

namespace korvane::modbus {

std::uint16_t tcp_port_or_zero(int port) {
    return port >= 1 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

void check_tcp_port(int port) {
    if (tcp_port_or_zero(port) == 0) {
        throw faults::tcp_port_out_of_range(port);
    }
}

std::string host_without_brackets(std::string host) {
    // "[]" stays as it is, since nothing would be left inside.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

std::chrono::milliseconds whole_budget(Clock::time_point deadline, Clock::time_point now) {
    // Rounds up, so 999.4 ms left count as 1000; a passed deadline gives 0.
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - now),
                    std::chrono::milliseconds(0));
}

Clock::time_point share_of(Clock::time_point start, Clock::time_point deadline, std::size_t left) {
    // `left` must not be 0. With 3 s and three addresses, the first gets 1 s.
    return start + (deadline - start) / static_cast<long>(left);
}

}  // namespace korvane::modbus
