// The serial line on Windows: a COM port through Asio. Asio opens "COM12" as
// "\\.\COM12", the only form in which ports above COM9 open, and sets the
// port's time-outs so that a read completes with what has arrived. Windows
// opens a COM port exclusively; Asio's "no flow control" raises DTR and RTS
// (DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE), which some USB-CDC devices wait for.
#include "modbus/asio_line_windows.h"
#include "modbus/serial_line.h"

namespace korvane::modbus {
namespace {

// What a COM port of a USB adapter says once the adapter is pulled out.
bool device_gone(const asio::error_code& error) {
    switch (error.value()) {
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
            return true;
        default:
            return false;
    }
}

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
            // Until it is back, each try to open it again says that it is
            // gone; once back, a port that another program holds says so.
            if (gone_ && (error.value() == ERROR_FILE_NOT_FOUND || device_gone(error))) {
                throw ModbusError(gone_text(device_, error.message()));
            }
            if (error.value() == ERROR_ACCESS_DENIED) {
                throw ModbusError(busy_text(error.message()));
            }
            throw ModbusError(error.message());
        }
        gone_ = false;
        return true;
    }

protected:
    [[noreturn]] void fail(const asio::error_code& error) override {
        if (device_gone(error)) {
            // Closed at once, so the adapter gets its name back when it is
            // plugged in again; the next request opens it anew.
            gone_ = true;
            shut();
            throw ModbusError(gone_text(device_, error.message()));
        }
        AsioLine::fail(error);
    }

private:
    const std::string device_;
    const unsigned baud_;
    // The device went away while the line was open.
    bool gone_ = false;
};

}  // namespace

LinePtr make_serial_line(std::string device, unsigned baud) {
    return std::make_unique<SerialLine>(std::move(device), baud);
}

}  // namespace korvane::modbus
