#pragma once
#include "modbus/line.h"

namespace korvane::modbus {

class SerialLine : public AsioLine<asio::serial_port> {
public:
    // 8 data bits, no parity, 1 stop bit, no flow control. Throws ModbusError
    // with the system's description when the port cannot be opened or set up.
    void open(const std::string& device, unsigned baud);
};

}  // namespace korvane::modbus
