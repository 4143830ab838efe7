/*
 * Builds the results that a read or a write hands back, and names the link faults. A ReadResult
 * wraps one Answer, which its two factories fill so that at most one of fault, registers and bits
 * holds anything.
 */
#include "modbus/client.h"

#include "modbus/count_text.h"

namespace korvane {

const char* to_string(LinkFault fault) {
    switch (fault) {
        case LinkFault::failed:
            return "failed";
        case LinkFault::cancelled:
            return "cancelled";
        case LinkFault::closed:
            return "closed";
        case LinkFault::hung_up:
            return "hung_up";
        case LinkFault::unreachable:
            return "unreachable";
        case LinkFault::gone:
            return "gone";
        case LinkFault::busy:
            return "busy";
    }
    // Reached only by a value outside the enumeration.
    return "unknown";
}

ReadResult ReadResult::failed(Fault fault) {
    ReadResult r;
    r.answer_.fault = std::move(fault);
    return r;
}

ReadResult ReadResult::of_answer(Answer answer, bool bits) {
    ReadResult r;
    r.answer_ = std::move(answer);
    // Only the kind of values that was asked for is kept.
    if (r.answer_.fault || bits) {
        r.answer_.registers.clear();
    }
    // A fault meets both conditions and empties both vectors, so no partly decoded values stay
    // beside it.
    if (r.answer_.fault || !bits) {
        r.answer_.bits.clear();
    }
    return r;
}

std::string ReadResult::text() const {
    if (answer_.fault) {
        return answer_.fault->text;
    }
    // No flag tells the kind of read: a filled bits vector does, so 16 coils read "16 bits".
    if (!answer_.bits.empty()) {
        return modbus::counted(answer_.bits.size(), "bit", "bits");
    }
    return modbus::counted(answer_.registers.size(), "register", "registers");
}

WriteResult WriteResult::failed(Fault fault) {
    WriteResult r;
    r.fault_ = std::move(fault);
    return r;
}

}  // namespace korvane
