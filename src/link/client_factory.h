#pragma once
// What the window asks of a link, without knowing the engine behind it: the
// trial open of a serial port, and a tapping client for RTU or TCP.

#include <chrono>
#include <optional>
#include <string>

#include "link/log_callback.h"
#include "modbus/client.h"

namespace korvane {

// Opens the serial port at the baud rate and closes it again at once; nothing
// is sent. Empty when it opened, else the system's description of the failure.
std::optional<std::string> probe_serial_port(const std::string& port, int baud);

// A SniffingSerialClient on the port; the link is not opened yet.
ClientPtr make_serial_client(LogCallback log_cb, const std::string& port, int baud,
                             std::chrono::milliseconds timeout);

// A SniffingTcpClient to host:port; the link is not opened yet.
ClientPtr make_tcp_client(LogCallback log_cb, const std::string& host, int port,
                          std::chrono::milliseconds timeout);

// A SniffingRtuOverTcpClient to host:port: RTU frames over TCP, for a
// gateway in transparent mode; the link is not opened yet.
ClientPtr make_rtu_over_tcp_client(LogCallback log_cb, const std::string& host, int port,
                                   std::chrono::milliseconds timeout);

}  // namespace korvane
