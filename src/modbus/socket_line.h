#pragma once
#include <cstdint>
#include <string>

#include "modbus/line.h"

namespace korvane::modbus {

// A TCP connection to host:port, with TCP_NODELAY. Not opened yet; its open()
// resolves the host (throwing ModbusError with the resolver's description
// when it does not resolve) and tries each address until one accepts or the
// deadline passes. "[::1]" is taken for the IPv6 literal ::1.
LinePtr make_socket_line(std::string host, std::uint16_t port);

}  // namespace korvane::modbus
