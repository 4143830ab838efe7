#pragma once
// Line errors as a Linux tty reports them with PARMRK (and INPCK, without
// IGNPAR): a byte that came with a parity or framing error is handed over as
// FF 00 b, a break as FF 00 00, and a real FF as FF FF. The serial line takes
// the marks out, so that the tap and the log show the bytes as they came off
// the wire, and counts the bytes that were marked.

#include <cstddef>
#include <cstdint>

#include "modbus/line_framing.h"

namespace korvane::modbus {

class MarkDecoder {
public:
    struct Taken {
        std::size_t size = 0;  // bytes left in the buffer
        LineErrors errors;     // of those bytes
    };
    // Takes the marks out of the bytes in place. A mark cut at the end of a
    // read is kept and completed by the next one.
    Taken take_marks(std::uint8_t* bytes, std::size_t size);
    // A new line: nothing of a mark is pending.
    void reset() { pending_ = Pending::nothing; }

private:
    enum class Pending { nothing, ff, ff_00 };
    Pending pending_ = Pending::nothing;
};

}  // namespace korvane::modbus
