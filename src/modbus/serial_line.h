#pragma once
#include <string>

#include "modbus/line.h"

namespace korvane::modbus {

// A serial port at the baud rate, 8 data bits, 8N1 until set_framing() says
// otherwise, no flow control, raw, with its line errors read. Not opened yet;
// its open() throws ModbusError with the system's description when the port
// cannot be opened or set up.
LinePtr make_serial_line(std::string device, unsigned baud);

// Why a serial port did not open, in the system's words and as the platform
// tells it apart.
struct OpenFailure {
    std::string reason;
    bool missing = false;    // no such port, or its device is not there
    bool busy = false;       // another program holds it
    bool forbidden = false;  // the user may not open it
    // Of a port the user may not open that is no serial port of the system's
    // group (a pty pair made by root): who it belongs to, "root, group tty".
    std::string owner = {};
};

// What every platform's serial line knows of its port's device: whether it
// went away while the port was open (a USB adapter pulled out), and so what a
// failure to open it again says.
class PortDevice {
public:
    explicit PortDevice(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    // The device went away while the port was open: the line has closed it
    // at once, so that the adapter gets its name back when it is plugged in
    // again; the next request opens it anew.
    [[noreturn]] void went_away(const std::string& reason);
    // Until it is back, each try to open it again says that it is gone; once
    // back, a port that is busy or forbidden says so.
    [[noreturn]] void failed_to_open(const OpenFailure& failure) const;
    void opened() { gone_ = false; }

private:
    std::string name_;
    bool gone_ = false;
};

// What every platform's serial line does alike, on the platform's line
// `Base`: its port's device, and the framing kept for the next open and set
// on an open port when the driver takes it (the one before put back when it
// does not).
template <class Base>
class SerialLineOf : public Base {
public:
    bool set_framing(const Framing& framing) override {
        if (!this->is_open()) {
            framing_ = framing;
            return true;
        }
        if (framing == framing_) {
            return true;  // held already: the port is not set up again
        }
        if (!apply_framing(framing)) {
            apply_framing(framing_);
            return false;
        }
        framing_ = framing;
        return true;
    }

protected:
    explicit SerialLineOf(std::string device) : device_(std::move(device)) {}

    // Sets the framing on the open port: whether the port holds it then. A
    // driver may refuse it (a pty has no parity) or quietly keep what it can.
    virtual bool apply_framing(const Framing& framing) = 0;
    const Framing& framing() const { return framing_; }

    PortDevice device_;

private:
    Framing framing_ = framing_8n1;
};

}  // namespace korvane::modbus
