/*
 * Builds the three kinds of client behind one shared pointer type, and tries a serial port on a
 * line of its own, apart from any client. The trial hands back a failure to open as text, so its
 * caller needs no handler for ModbusError.
 */
#include "link/client_factory.h"

#include "link/tapping_clients.h"
#include "modbus/serial_line.h"

namespace korvane {

std::optional<std::string> probe_serial_port(const std::string& port, int baud) {
    const modbus::LinePtr line = modbus::make_serial_line(port, static_cast<unsigned>(baud));
    try {
        // A ModbusError thrown here skips shut() and becomes the answer; an exception of another
        // type goes on to the caller.
        line->open(line->now());
    } catch (const ModbusError& failure) {
        return failure.what();
    }
    line->shut();
    return std::nullopt;
}

ClientPtr make_serial_client(LogCallback log_cb, const std::string& port, int baud,
                             std::chrono::milliseconds timeout) {
    return std::make_shared<SniffingSerialClient>(std::move(log_cb), port, baud, timeout);
}

ClientPtr make_tcp_client(LogCallback log_cb, const std::string& host, int port,
                          std::chrono::milliseconds timeout) {
    return std::make_shared<SniffingTcpClient>(std::move(log_cb), host, port, timeout);
}

ClientPtr make_rtu_over_tcp_client(LogCallback log_cb, const std::string& host, int port,
                                   std::chrono::milliseconds timeout) {
    return std::make_shared<SniffingRtuOverTcpClient>(std::move(log_cb), host, port, timeout);
}

}  // namespace korvane
