/*
 * Strips the tty's error marks from a buffer, byte by byte, with a state that outlives the call,
 * so a mark split between two reads is still recognised.
 */
#include "modbus/line_marks.h"

namespace korvane::modbus {

MarkDecoder::Taken MarkDecoder::take_marks(std::uint8_t* bytes, std::size_t size) {
    Taken taken;
    std::size_t out = 0;
    for (std::size_t in = 0; in < size; ++in) {
        const std::uint8_t byte = bytes[in];
        switch (pending_) {
            case Pending::nothing:
                if (byte == 0xFF) {
                    pending_ = Pending::ff;
                } else {
                    // Each input byte writes at most one, so out never passes in and no unread
                    // byte is overwritten.
                    bytes[out++] = byte;
                }
                break;
            case Pending::ff:
                if (byte == 0x00) {
                    pending_ = Pending::ff_00;
                } else {
                    // FF FF is a real FF. The driver sends nothing else
                    // after an FF; were it to, the byte is taken alone.
                    bytes[out++] = byte;
                    pending_ = Pending::nothing;
                }
                break;
            case Pending::ff_00:
                // Sound bytes before this one get their flags now: 41 FF 00 42 leaves 41 42 with
                // the flags false, true.
                taken.errors.marks.resize(out, false);
                taken.errors.marks.push_back(true);
                bytes[out++] = byte;
                ++taken.errors.marked;
                taken.errors.framing_or_parity = true;
                pending_ = Pending::nothing;
                break;
        }
    }
    taken.size = out;
    if (!taken.errors.marks.empty()) {
        taken.errors.marks.resize(out, false);
    }
    return taken;
}

}  // namespace korvane::modbus
