#include "modbus/framing_search.h"

#include <algorithm>

#include "modbus/fault_text.h"
#include "modbus/rtu_answer.h"
#include "modbus/rtu_framing.h"

namespace korvane::modbus {
namespace {

bool has_parity(const std::vector<Framing>& framings) {
    return std::any_of(framings.begin(), framings.end(),
                       [](const Framing& framing) { return framing.parity != Parity::none; });
}

}  // namespace

void FramingSearch::start(std::vector<Framing> taken, int baud) {
    taken_ = std::move(taken);
    if (taken_.empty()) {
        taken_.push_back(framing_8n1);
    }
    baud_ = baud;
    on_ = has_parity(taken_);
    confirmed_ = false;
    index_ = 0;
    tried_.assign(taken_.size(), false);
    errored_.assign(taken_.size(), false);
    on_line_ = taken_.front();
    probing_ = false;
    heard_any_ = false;
    heard_errors_ = false;
    recent_.clear();
}

void FramingSearch::heard(std::span<const std::uint8_t> bytes, const LineErrors& errors) {
    if (!searching() || (bytes.empty() && !errors.any())) {
        return;
    }
    // Bytes lost to an overrun say nothing of the framing; bytes marked, or
    // errors the port does not place, say that it is wrong.
    const bool garbled = errors.marked > 0 || errors.unlocated();
    if (probing_) {
        heard_any_ = true;
        if (garbled) {
            heard_errors_ = true;
            errored_[index_] = true;
        }
    }
    if (errors.unlocated()) {
        // Which bytes are sound is not known: none confirms.
        recent_.clear();
        return;
    }
    // A whole frame with a good CRC whose bytes were not marked confirms the
    // framing the line is at: an answer, an exception, another slave's, also
    // one heard before the first request (another master's). The request's
    // own frame does not, until the line is known to echo: an echoing adapter
    // hands it back at any framing, and a write's answer, which is the same
    // bytes, cannot be told from that copy.
    // Run by run between the marked bytes, which no frame may hold.
    std::size_t from = 0;
    while (from < bytes.size()) {
        std::size_t to = from;
        while (to < bytes.size() && !(to < errors.marks.size() && errors.marks[to])) {
            ++to;
        }
        recent_.insert(recent_.end(), bytes.begin() + static_cast<long>(from),
                       bytes.begin() + static_cast<long>(to));
        if (holds_frame(recent_, sent_)) {
            confirmed_ = true;
            return;
        }
        // A frame still to complete starts in the last bytes.
        if (recent_.size() > rtu_max_adu) {
            recent_.erase(recent_.begin(), recent_.end() - static_cast<long>(rtu_max_adu));
        }
        if (to < bytes.size()) {
            recent_.clear();  // the marked byte
        }
        from = to + 1;
    }
}

void FramingSearch::before_request(bool probe, const SetFraming& set,
                                   std::span<const std::uint8_t> frame, bool line_echoes) {
    if (moves_on()) {
        index_ = (index_ + 1) % taken_.size();
    }
    while (!(taken_[index_] == on_line_)) {
        if (set(taken_[index_])) {
            on_line_ = taken_[index_];
            break;
        }
        if (taken_.size() == 1) {
            break;
        }
        // The next one moves up into its place.
        taken_.erase(taken_.begin() + static_cast<long>(index_));
        tried_.erase(tried_.begin() + static_cast<long>(index_));
        errored_.erase(errored_.begin() + static_cast<long>(index_));
        index_ %= taken_.size();
        on_ = has_parity(taken_);
    }
    // A request whose answer is not awaited (a broadcast) moves nothing on.
    probing_ = probe;
    heard_any_ = false;
    heard_errors_ = false;
    recent_.clear();
    // On a line known to echo, the copy is taken off before the answer is
    // heard: what then equals the request is the device's answer to a write.
    if (line_echoes) {
        sent_.clear();
    } else {
        sent_.assign(frame.begin(), frame.end());
    }
    if (probe) {
        tried_[index_] = true;
    }
}

bool FramingSearch::moves_to_opposite_parity() const {
    if (!moves_on() || taken_.size() < 2) {
        return false;
    }
    const Parity now = taken_[index_].parity;
    const Parity next = taken_[(index_ + 1) % taken_.size()].parity;
    return now != Parity::none && next != Parity::none && now != next;
}

std::string FramingSearch::tried_text() const {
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
    return faults::framings_tried_note(tried, baud_, next);
}

bool FramingSearch::errors_at_every_framing() const {
    return on_ &&
           std::all_of(errored_.begin(), errored_.end(), [](bool errored) { return errored; });
}

}  // namespace korvane::modbus
