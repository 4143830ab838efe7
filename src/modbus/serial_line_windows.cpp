// The serial line on Windows: a COM port through Asio. Asio opens "COM12" as
// "\\.\COM12", the only form in which ports above COM9 open, and sets the
// port's time-outs so that a read completes with what has arrived.
#include "modbus/asio_line_windows.h"
#include "modbus/serial_line.h"

namespace korvane::modbus {
namespace {

class SerialLine final : public AsioLine<asio::serial_port> {
public:
    SerialLine(std::string device, unsigned baud) : device_(std::move(device)), baud_(baud) {}

    bool open(Clock::time_point) override {
        shut();
        throw_if_cancelled();
        using asio::serial_port_base;
        asio::error_code error;
        stream_.open(device_, error);
        if (!error) {
            stream_.set_option(serial_port_base::baud_rate(baud_), error);
        }
        if (!error) {
            stream_.set_option(serial_port_base::character_size(8), error);
        }
        if (!error) {
            stream_.set_option(serial_port_base::parity(serial_port_base::parity::none), error);
        }
        if (!error) {
            stream_.set_option(serial_port_base::stop_bits(serial_port_base::stop_bits::one),
                               error);
        }
        if (!error) {
            stream_.set_option(serial_port_base::flow_control(serial_port_base::flow_control::none),
                               error);
        }
        if (error) {
            shut();
            throw ModbusError(error.message());
        }
        return true;
    }

private:
    const std::string device_;
    const unsigned baud_;
};

}  // namespace

LinePtr make_serial_line(std::string device, unsigned baud) {
    return std::make_unique<SerialLine>(std::move(device), baud);
}

}  // namespace korvane::modbus
