#pragma once
#include <string>

#include "modbus/line.h"

namespace korvane::modbus {

// A serial port at the baud rate, 8 data bits, no parity, 1 stop bit, no flow
// control, raw. Not opened yet; its open() throws ModbusError with the
// system's description when the port cannot be opened or set up.
LinePtr make_serial_line(std::string device, unsigned baud);

}  // namespace korvane::modbus
