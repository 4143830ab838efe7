#pragma once
#include <string>

#include "modbus/line.h"

namespace korvane::modbus {

// A serial port at the baud rate, 8 data bits, 8N1 until set_framing() says
// otherwise, no flow control, raw, with its line errors read. Not opened yet;
// its open() throws ModbusError with the system's description when the port
// cannot be opened or set up.
LinePtr make_serial_line(std::string device, unsigned baud);

// The texts of every platform's serial line: a port whose device went away,
// and one that another program holds; `reason` is the system's word.
std::string gone_text(const std::string& device, const std::string& reason);
std::string busy_text(const std::string& reason);

}  // namespace korvane::modbus
