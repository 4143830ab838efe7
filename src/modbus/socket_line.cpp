#include "modbus/socket_line.h"

#include <algorithm>

namespace korvane::modbus {

std::string host_without_brackets(std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

std::chrono::milliseconds whole_budget(Clock::time_point deadline, Clock::time_point now) {
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - now),
                    std::chrono::milliseconds(0));
}

Clock::time_point share_of(Clock::time_point start, Clock::time_point deadline, std::size_t left) {
    return start + (deadline - start) / static_cast<long>(left);
}

}  // namespace korvane::modbus
