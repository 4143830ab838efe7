#include "modbus/framing_search.h"

#include <algorithm>

#include "modbus/fault_text.h"

namespace korvane::modbus {
namespace {

// Bytes lost to an overrun say nothing of the framing; bytes marked, or
// errors the port does not place, say that it is wrong.
bool garbled(const LineErrors& errors) {
    return errors.marked > 0 || errors.unlocated();
}

bool takes_a_parity(const std::vector<Framing>& framings) {
    return std::any_of(framings.begin(), framings.end(),
                       [](const Framing& framing) { return framing.parity != Parity::none; });
}

}  // namespace

void FramingSearch::start(std::vector<Framing> taken) {
    taken_ = std::move(taken);
    on_ = takes_a_parity(taken_);
    if (!on_) {
        taken_.assign(1, framing_8n1);
    }
    confirmed_ = false;
    index_ = 0;
    tried_.assign(taken_.size(), false);
    errored_.assign(taken_.size(), false);
    probing_ = false;
}

bool FramingSearch::moves_on(const Heard& heard) const {
    return searching() && probing_ && (!heard.any() || garbled(heard.errors()));
}

std::size_t FramingSearch::next_index(const Heard& heard) const {
    return moves_on(heard) ? (index_ + 1) % taken_.size() : index_;
}

Framing FramingSearch::next(const Heard& heard) const {
    return taken_[next_index(heard)];
}

bool FramingSearch::refused(const Framing& framing) {
    const auto found = std::find(taken_.begin(), taken_.end(), framing);
    if (found == taken_.end() || taken_.size() == 1) {
        return false;
    }
    // The next one moves up into its place.
    const auto at = static_cast<std::size_t>(found - taken_.begin());
    taken_.erase(found);
    tried_.erase(tried_.begin() + static_cast<long>(at));
    errored_.erase(errored_.begin() + static_cast<long>(at));
    if (at < index_) {
        --index_;
    }
    index_ %= taken_.size();
    on_ = takes_a_parity(taken_);
    return true;
}

void FramingSearch::request_went(const Framing& framing, bool probe) {
    const auto found = std::find(taken_.begin(), taken_.end(), framing);
    if (found != taken_.end()) {
        index_ = static_cast<std::size_t>(found - taken_.begin());
    }
    // A request whose answer is not awaited (a broadcast) moves nothing on.
    probing_ = probe;
    if (probe) {
        tried_[index_] = true;
    }
}

void FramingSearch::heard(const Heard& heard, std::span<const std::uint8_t> except) {
    if (!searching()) {
        return;
    }
    if (probing_ && garbled(heard.errors())) {
        errored_[index_] = true;
    }
    // A whole frame with a good CRC whose bytes were sound confirms the
    // framing the line is at: an answer, an exception, another slave's, also
    // one heard before the first request (another master's).
    if (heard.holds_sound_frame(except)) {
        confirmed_ = true;
    }
}

std::string FramingSearch::tried_text(int baud) const {
    if (!searching()) {
        return "";
    }
    std::vector<std::string> tried;
    for (std::size_t i = 0; i < taken_.size(); ++i) {
        if (tried_[i]) {
            tried.push_back(to_string(taken_[i]));
        }
    }
    // The next framing not tried yet, if any is left.
    std::optional<std::string> next;
    for (std::size_t step = 1; step < taken_.size(); ++step) {
        const std::size_t at = (index_ + step) % taken_.size();
        if (!tried_[at]) {
            next = to_string(taken_[at]);
            break;
        }
    }
    return faults::framings_tried_note(tried, baud, next);
}

bool FramingSearch::errors_at_every_framing() const {
    return on_ &&
           std::all_of(errored_.begin(), errored_.end(), [](bool errored) { return errored; });
}

}  // namespace korvane::modbus
