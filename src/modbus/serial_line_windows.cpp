// The serial line on Windows: a COM port through Asio. Asio opens "COM12" as
// "\\.\COM12", the only form in which ports above COM9 open, and sets the
// port's time-outs so that a read completes with what has arrived. Windows
// opens a COM port exclusively; Asio's "no flow control" raises DTR and RTS
// (DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE), which some USB-CDC devices wait for.
// The port's line errors are read with ClearCommError after each read.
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

asio::serial_port_base::parity::type parity_of(const Framing& framing) {
    using parity = asio::serial_port_base::parity;
    return framing.parity == Parity::even  ? parity::even
           : framing.parity == Parity::odd ? parity::odd
                                           : parity::none;
}

asio::serial_port_base::stop_bits::type stop_bits_of(const Framing& framing) {
    using stop_bits = asio::serial_port_base::stop_bits;
    return framing.stop_bits == 2 ? stop_bits::two : stop_bits::one;
}

class SerialLine final : public SerialLineOf<AsioLine<asio::serial_port>> {
public:
    SerialLine(std::string device, unsigned baud) : SerialLineOf(std::move(device)), baud_(baud) {}

    bool open(Clock::time_point) override {
        shut();
        throw_if_cancelled();
        using asio::serial_port_base;
        asio::error_code error;
        stream_.open(device_.name(), error);
        if (!error) {
            stream_.set_option(serial_port_base::baud_rate(baud_), error);
        }
        if (!error) {
            stream_.set_option(serial_port_base::character_size(8), error);
        }
        if (!error) {
            put_framing(framing(), error);
        }
        if (!error) {
            stream_.set_option(serial_port_base::flow_control(serial_port_base::flow_control::none),
                               error);
        }
        if (error) {
            shut();
            // Windows opens a COM port exclusively: access denied is another
            // program holding it.
            device_.failed_to_open(OpenFailure{
                error.message(), error.value() == ERROR_FILE_NOT_FOUND || device_gone(error),
                error.value() == ERROR_ACCESS_DENIED, false});
        }
        device_.opened();
        // Errors from before this connection are not its own.
        ::ClearCommError(stream_.native_handle(), nullptr, nullptr);
        return true;
    }

    bool apply_framing(const Framing& wanted) override {
        asio::error_code error;
        put_framing(wanted, error);
        return !error && holds(wanted);
    }

    Arrived read(std::size_t max, Clock::time_point deadline) override {
        Arrived arrived = AsioLine::read(max, deadline);
        // Windows says which errors came since it was last asked, not with
        // which bytes: with parity on (fParity, set with the parity by Asio)
        // and fAbortOnError off, the bytes are read all the same.
        DWORD flags = 0;
        if (!arrived.bytes.empty() && ::ClearCommError(stream_.native_handle(), &flags, nullptr)) {
            arrived.errors.framing = (flags & CE_FRAME) != 0;
            arrived.errors.parity = (flags & CE_RXPARITY) != 0;
            arrived.errors.breaks = (flags & CE_BREAK) != 0;
            arrived.errors.overrun = (flags & (CE_OVERRUN | CE_RXOVER)) != 0;
        }
        return arrived;
    }

protected:
    [[noreturn]] void fail(const asio::error_code& error) override {
        if (device_gone(error)) {
            shut();
            device_.went_away(error.message());
        }
        AsioLine::fail(error);
    }

private:
    void put_framing(const Framing& framing, asio::error_code& error) {
        using asio::serial_port_base;
        stream_.set_option(serial_port_base::parity(parity_of(framing)), error);
        if (!error) {
            stream_.set_option(serial_port_base::stop_bits(stop_bits_of(framing)), error);
        }
    }

    bool holds(const Framing& framing) {
        asio::serial_port_base::parity parity;
        asio::serial_port_base::stop_bits stop_bits;
        asio::error_code error;
        stream_.get_option(parity, error);
        if (!error) {
            stream_.get_option(stop_bits, error);
        }
        return !error && parity.value() == parity_of(framing) &&
               stop_bits.value() == stop_bits_of(framing);
    }

    const unsigned baud_;
};

}  // namespace

LinePtr make_serial_line(std::string device, unsigned baud) {
    return std::make_unique<SerialLine>(std::move(device), baud);
}

}  // namespace korvane::modbus
