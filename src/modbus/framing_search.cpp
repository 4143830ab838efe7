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
    if (probing_) {
        heard_any_ = true;
        if (errors.any()) {
            heard_errors_ = true;
            errored_[index_] = true;
        }
    }
    // Bytes with errors confirm nothing; another master's frames before the
    // first request may confirm the framing the line is at.
    if (errors.any() || heard_errors_) {
        recent_.clear();
        return;
    }
    recent_.insert(recent_.end(), bytes.begin(), bytes.end());
    if (holds_frame(recent_)) {
        confirmed_ = true;
        return;
    }
    // A frame still to complete starts in the last bytes.
    if (recent_.size() > rtu_max_adu) {
        recent_.erase(recent_.begin(), recent_.end() - static_cast<long>(rtu_max_adu));
    }
}

void FramingSearch::before_request(bool probe, const SetFraming& set) {
    if (searching() && probing_ && (!heard_any_ || heard_errors_)) {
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
    if (probe) {
        probing_ = true;
        heard_any_ = false;
        heard_errors_ = false;
        recent_.clear();
        tried_[index_] = true;
    }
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
    std::optional<std::string> next;
    if (tried.size() < taken_.size()) {
        next = to_string(taken_[(index_ + 1) % taken_.size()]);
    }
    return faults::framings_tried_note(tried, baud_, next);
}

bool FramingSearch::errors_at_every_framing() const {
    return on_ &&
           std::all_of(errored_.begin(), errored_.end(), [](bool errored) { return errored; });
}

}  // namespace korvane::modbus
