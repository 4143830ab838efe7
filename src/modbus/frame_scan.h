#pragma once
#include <cstddef>
#include <optional>

#include "modbus/fault.h"

namespace korvane::modbus {

// What the bytes received so far say of the frame at their start, for RTU and
// TCP alike. "Not known yet" is a value of its own, never a guess.
struct FrameScan {
    enum class Status { need_more, frame, bad };
    Status status = Status::need_more;
    // The whole frame's length, once the bytes tell it.
    std::optional<std::size_t> size;
    // For bad: why no frame can be cut from the bytes (kind framing).
    std::optional<Fault> fault;

    static FrameScan bad(Fault fault, std::optional<std::size_t> size = std::nullopt) {
        return FrameScan{Status::bad, size, std::move(fault)};
    }
};

}  // namespace korvane::modbus
