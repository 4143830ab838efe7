#include "modbus/serial_line.h"

namespace korvane::modbus {

void SerialLine::open(const std::string& device, unsigned baud) {
    shut();
    reset_cancel();
    asio::error_code error;
    stream_.open(device, error);
    if (!error) {
        using asio::serial_port_base;
        stream_.set_option(serial_port_base::baud_rate(baud), error);
        if (!error)
            stream_.set_option(serial_port_base::character_size(8), error);
        if (!error)
            stream_.set_option(serial_port_base::parity(serial_port_base::parity::none), error);
        if (!error)
            stream_.set_option(serial_port_base::stop_bits(serial_port_base::stop_bits::one),
                               error);
        if (!error)
            stream_.set_option(serial_port_base::flow_control(serial_port_base::flow_control::none),
                               error);
    }
    if (error) {
        shut();
#ifdef __linux__
        // The most common failure on a fresh Linux machine: serial ports belong
        // to the group dialout, and a new user is not in it.
        if (error == asio::error::access_denied) {
            throw ModbusError(error.message() + " (is your user in the 'dialout' group?)");
        }
#endif
        throw ModbusError(error.message());
    }
}

}  // namespace korvane::modbus
