#pragma once
// Finding the framing a device speaks while it is polled. Each request goes
// at one framing; when it heard nothing at all, or only bytes with line
// errors, the next request goes at the next framing the line takes; a whole
// frame with a good CRC (an answer, an exception, another slave's frame)
// confirms the framing for the rest of the connection. The search never adds
// a request: the next poll is the next probe, and a write is sent once.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "modbus/fault.h"
#include "modbus/line_framing.h"

namespace korvane::modbus {

class FramingSearch {
public:
    // A new connection at `baud`, on a line that takes these framings, in the
    // order to try them. It searches only where there is a parity to choose:
    // on a line that takes none, the framing stays the first.
    // The line holds the first of them.
    void start(std::vector<Framing> taken, int baud);
    bool searching() const { return on_ && !confirmed_; }
    Framing current() const { return taken_.empty() ? framing_8n1 : taken_[index_]; }
    // The next request goes at the opposite parity of the last one, even
    // after odd or odd after even (the search moves on from it): every byte
    // of a late answer to that one would reach the next with a parity error.
    // Between no parity and a parity, a byte may cross clean.
    bool moves_to_opposite_parity() const;

    // What came after a request, and while the line settled after it: bytes,
    // and what the port said of them (their marks among it).
    void heard(std::span<const std::uint8_t> bytes, const LineErrors& errors);
    // Sets the framing the next request, `frame`, goes at with `set`, which
    // says false when the line will not take it (an adapter plugged in again
    // may not): that one is passed over. A probe is a request whose answer
    // is awaited (no broadcast): once it is over, it moves the search on. A
    // copy of the frame heard back confirms nothing while the line is not
    // known to echo (`line_echoes`): it may be the adapter's.
    using SetFraming = std::function<bool(const Framing&)>;
    void before_request(bool probe, const SetFraming& set, std::span<const std::uint8_t> frame,
                        bool line_echoes);

    // "tried 8N1 and 8E1 at 19200 baud; 8O1 next", or, once every framing
    // has been tried, what to check instead; empty when not searching.
    std::string tried_text() const;
    // Every framing was tried, and at each the bytes came with line errors.
    bool errors_at_every_framing() const;

private:
    // The last request heard nothing, or only bytes with errors.
    bool moves_on() const { return searching() && probing_ && (!heard_any_ || heard_errors_); }

    std::vector<Framing> taken_;
    int baud_ = 0;
    bool on_ = false;
    bool confirmed_ = false;
    std::size_t index_ = 0;
    std::vector<bool> tried_;
    std::vector<bool> errored_;
    // What the line was last set to.
    Framing on_line_ = framing_8n1;
    // The request last sent at the current framing, and what it heard.
    bool probing_ = false;
    bool heard_any_ = false;
    bool heard_errors_ = false;
    Bytes sent_;    // the request's frame
    Bytes recent_;  // the last bytes with no mark, as long as a frame may be
};

}  // namespace korvane::modbus
