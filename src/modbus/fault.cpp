/*
 * Gives each FaultKind a fixed name, spelled like its enumerator, as a string literal that the
 * caller must not free.
 */
#include "modbus/fault.h"

namespace korvane {

const char* to_string(FaultKind kind) {
    switch (kind) {
        case FaultKind::timeout:
            return "timeout";
        case FaultKind::incomplete:
            return "incomplete";
        case FaultKind::exception:
            return "exception";
        case FaultKind::crc:
            return "crc";
        case FaultKind::wrong_slave:
            return "wrong_slave";
        case FaultKind::wrong_function:
            return "wrong_function";
        case FaultKind::bad_length:
            return "bad_length";
        case FaultKind::bad_echo:
            return "bad_echo";
        case FaultKind::framing:
            return "framing";
        case FaultKind::busy_line:
            return "busy_line";
        case FaultKind::line_error:
            return "line_error";
        case FaultKind::link:
            return "link";
        case FaultKind::invalid_request:
            return "invalid_request";
    }
    // The switch has no default label, so a compiler that warns of unhandled enumerators points at
    // a kind added without a name. A value outside the enumeration ends here.
    return "unknown";
}

}  // namespace korvane
