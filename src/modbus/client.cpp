#include "modbus/client.h"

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
        case FaultKind::link:
            return "link";
        case FaultKind::invalid_request:
            return "invalid_request";
    }
    return "unknown";
}

ReadResult ReadResult::of_registers(std::vector<std::uint16_t> values) {
    ReadResult r;
    r.registers_ = std::move(values);
    return r;
}

ReadResult ReadResult::of_bits(std::vector<bool> values) {
    ReadResult r;
    r.bits_ = std::move(values);
    return r;
}

ReadResult ReadResult::failed(Fault fault) {
    ReadResult r;
    r.fault_ = std::move(fault);
    return r;
}

std::string ReadResult::text() const {
    if (fault_) {
        return fault_->text;
    }
    if (!bits_.empty()) {
        return std::to_string(bits_.size()) + " bits";
    }
    return std::to_string(registers_.size()) + " registers";
}

WriteResult WriteResult::failed(Fault fault) {
    WriteResult r;
    r.fault_ = std::move(fault);
    return r;
}

}  // namespace korvane
