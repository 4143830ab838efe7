#pragma once
// Finding the framing a device speaks while it is polled. Each request goes
// at one framing; when it heard nothing at all, or only bytes with line
// errors, the next request goes at the next framing the line takes; a whole
// frame with a good CRC (an answer, an exception, another slave's frame)
// confirms the framing for the rest of the connection. The search never adds
// a request: the next poll is the next probe, and a write is sent once.
// It belongs to the line discipline, which tells it what was heard.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "modbus/line_framing.h"
#include "modbus/rtu_answer.h"

namespace korvane::modbus {

class FramingSearch {
public:
    // A new connection, on a line that takes these framings, in the order to
    // try them. It searches only where there is a parity to choose: a line
    // that takes none stays at 8N1.
    void start(std::vector<Framing> taken);
    bool searching() const { return on_ && !confirmed_; }

    // The framing the next request goes at, given what was heard since the
    // last one went.
    Framing next(const Heard& heard) const;
    // The line would not take the framing (an adapter plugged in again may
    // not): it is passed over. False when it was the last one left.
    bool refused(const Framing& framing);

    // A request went at `framing`; a probe is one whose answer is awaited
    // (no broadcast): once it is over, it moves the search on.
    void request_went(const Framing& framing, bool probe);
    // What was heard since: a whole frame of sound bytes with a good CRC,
    // other than `except` (the request, on a line not known to echo: an
    // echoing adapter hands it back at any framing), confirms the framing.
    void heard(const Heard& heard, std::span<const std::uint8_t> except);

    // "tried 8N1 and 8E1 at 19200 baud; 8O1 next", or, once every framing
    // has been tried, what to check instead; empty when not searching.
    std::string tried_text(int baud) const;
    // Every framing was tried, and at each the bytes came with line errors.
    bool errors_at_every_framing() const;

private:
    // The last request heard nothing, or bytes with errors.
    bool moves_on(const Heard& heard) const;
    std::size_t next_index(const Heard& heard) const;

    std::vector<Framing> taken_;
    bool on_ = false;
    bool confirmed_ = false;
    std::size_t index_ = 0;
    std::vector<bool> tried_;
    std::vector<bool> errored_;
    // The last request was a probe, sent at taken_[index_].
    bool probing_ = false;
};

}  // namespace korvane::modbus
