/*
 * Builds the outcomes of reads and writes. Each factory fills one member of an otherwise empty
 * result, and is_error() and text() go by whether the error is set.
 */
#include "link/modbus_client.h"

namespace korvane {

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

ReadResult ReadResult::failed(std::string text) {
    ReadResult r;
    r.error_ = std::move(text);
    return r;
}

std::string ReadResult::text() const {
    if (error_) {
        return *error_;
    }
    // Bits and registers are not filled together, so ten coils give "10 bits".
    if (!bits_.empty()) {
        return std::to_string(bits_.size()) + " bits";
    }
    return std::to_string(registers_.size()) + " registers";
}

WriteResult WriteResult::failed(std::string text) {
    WriteResult r;
    r.error_ = std::move(text);
    return r;
}

}  // namespace korvane
