#include "modbus/serial_line.h"

namespace korvane::modbus {

std::string gone_text(const std::string& device, const std::string& reason) {
    return device + " is gone (unplugged?): " + reason;
}

std::string busy_text(const std::string& reason) {
    return reason + " (another program holds the port)";
}

}  // namespace korvane::modbus
