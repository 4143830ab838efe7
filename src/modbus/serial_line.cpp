/*
 * Turns a port's loss or failed opening into the error to throw, remembering a loss until opened()
 * clears it.
 */
#include "modbus/serial_line.h"

#include "modbus/fault_text.h"

namespace korvane::modbus {

void PortDevice::went_away(const std::string& reason) {
    gone_ = true;
    throw faults::port_gone(name_, reason);
}

void PortDevice::failed_to_open(const OpenFailure& failure) const {
    // A port missing without having been lost falls through to system_failure().
    if (gone_ && failure.missing) {
        throw faults::port_gone(name_, failure.reason);
    }
    if (failure.busy) {
        throw faults::port_busy(failure.reason);
    }
    if (failure.forbidden) {
        throw faults::permission_denied(failure.reason, failure.owner);
    }
    throw faults::system_failure(failure.reason);
}

}  // namespace korvane::modbus
