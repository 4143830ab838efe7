#include "modbus/rtu_answer.h"

#include <algorithm>

#include "modbus/fault_text.h"
#include "modbus/rtu_framing.h"

namespace korvane::modbus {
namespace {

// Whether a whole frame with a good CRC, other than `except`, starts at any
// offset with an address and a function code that `starts` takes.
template <class Starts>
bool find_frame(std::span<const std::uint8_t> bytes, Starts starts,
                std::span<const std::uint8_t> except = {}) {
    for (std::size_t at = 0; at + rtu_exception_adu <= bytes.size(); ++at) {
        const auto rest = bytes.subspan(at);
        if (!starts(rest[0], rest[1])) {
            continue;
        }
        const FrameScan scan = rtu_scan(rest);
        if (scan.status != FrameScan::Status::frame) {
            continue;
        }
        const auto frame = rest.first(*scan.size);
        if (has_good_crc(frame) && (except.empty() || !std::equal(frame.begin(), frame.end(),
                                                                  except.begin(), except.end()))) {
            return true;
        }
    }
    return false;
}

// Whether a frame whose checks failed is still the slave's own answer, damaged
// on the way: its address, its function (or the exception) and the length the
// answer to this request has. Anything else (a read's copy cut short, noise
// that begins like it) may be followed by the real answer.
bool spoilt_answer_of(std::span<const std::uint8_t> frame, std::uint8_t slave,
                      const Request& request) {
    if (frame.size() < rtu_exception_adu || frame[0] != slave ||
        (frame[1] & 0x7F) != static_cast<std::uint8_t>(request.function)) {
        return false;
    }
    if (frame[1] & exception_flag) {
        return frame.size() == rtu_exception_adu;
    }
    return frame.size() == rtu_answer_size(request);
}

}  // namespace

void Heard::clear() {
    bytes_.clear();
    unsound_.clear();
    copy_ = 0;
    dropped_ = 0;
    errors_ = {};
}

void Heard::add(const Arrived& chunk) {
    // Bytes the port marked are unsound; so is every byte of a chunk that came
    // with errors the port does not place (Windows), since which are sound is
    // not known.
    const bool all_unsound = chunk.errors.unlocated();
    if (all_unsound || !chunk.errors.marks.empty() || !unsound_.empty()) {
        unsound_.resize(bytes_.size(), false);
        if (all_unsound) {
            unsound_.resize(bytes_.size() + chunk.bytes.size(), true);
        } else {
            unsound_.insert(unsound_.end(), chunk.errors.marks.begin(), chunk.errors.marks.end());
            unsound_.resize(bytes_.size() + chunk.bytes.size(), false);
        }
    }
    errors_ += chunk.errors;
    bytes_.insert(bytes_.end(), chunk.bytes.begin(), chunk.bytes.end());
}

void Heard::keep_last(std::size_t count) {
    if (bytes_.size() <= count) {
        return;
    }
    const auto gone = static_cast<long>(bytes_.size() - count);
    bytes_.erase(bytes_.begin(), bytes_.begin() + gone);
    if (!unsound_.empty()) {
        unsound_.erase(unsound_.begin(), unsound_.begin() + gone);
    }
    dropped_ += static_cast<std::size_t>(gone);
}

void Heard::copy_at_start(std::size_t count) {
    copy_ = count;
}

std::size_t Heard::start() const {
    return std::min(copy_ > dropped_ ? copy_ - dropped_ : 0, bytes_.size());
}

std::span<const std::uint8_t> Heard::bytes() const {
    return std::span<const std::uint8_t>(bytes_).subspan(start());
}

bool Heard::any() const {
    return dropped_ + bytes_.size() > copy_;
}

bool Heard::unsound(std::size_t from, std::size_t count) const {
    if (unsound_.empty()) {
        return false;
    }
    const std::size_t first = start() + from;
    const std::size_t last = std::min(first + count, unsound_.size());
    return first < last && std::find(unsound_.begin() + static_cast<long>(first),
                                     unsound_.begin() + static_cast<long>(last),
                                     true) != unsound_.begin() + static_cast<long>(last);
}

bool Heard::holds_sound_frame(std::span<const std::uint8_t> except) const {
    // Run by run between the unsound bytes, which no frame may hold.
    const std::span<const std::uint8_t> counted = bytes();
    std::size_t from = 0;
    while (from < counted.size()) {
        std::size_t to = from;
        while (to < counted.size() && !unsound(to, 1)) {
            ++to;
        }
        if (holds_frame(counted.subspan(from, to - from), except)) {
            return true;
        }
        from = to + 1;
    }
    return false;
}

EchoCheck check_echo(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> sent) {
    const std::size_t compared = std::min(bytes.size(), sent.size());
    if (!std::equal(bytes.begin(), bytes.begin() + static_cast<long>(compared), sent.begin())) {
        return EchoCheck::none;
    }
    return bytes.size() < sent.size() ? EchoCheck::partial : EchoCheck::whole;
}

Judged judge_frame(const Request& request, std::uint8_t slave, std::span<const std::uint8_t> bytes,
                   std::size_t frame_size, std::span<const std::uint8_t> sent) {
    const auto frame = bytes.first(frame_size);
    const std::size_t tail = bytes.size() - frame_size;
    if (tail < rtu_exception_adu) {
        // The frame of the length its own bytes announce is the answer; a
        // byte or a few after it in the same chunk are stray (a USB adapter
        // hands over a stray byte with the CRC), shown in the log and dropped.
        return Judged{rtu_decode(request, slave, frame), tail > 0, false};
    }
    if (std::equal(frame.begin(), frame.end(), sent.begin(), sent.end())) {
        // The adapter's copy of a write, with the answer behind it in the
        // same chunk.
        return Judged{Answer{}, true, true};
    }
    // A frame that fails its own checks (its CRC, another slave) is no answer
    // to this request, whatever came behind it: it is judged by itself,
    // however the bytes were cut.
    Answer judged = rtu_decode(request, slave, frame);
    if (judged.fault && judged.fault->kind != FaultKind::exception) {
        return Judged{std::move(judged), true, false};
    }
    // An answer with room for another frame behind it: which one is this
    // request's answer cannot be told.
    return Judged{Answer::failed(faults::answer_longer_than_expected(bytes.size(), frame_size)),
                  true, false};
}

bool holds_answer(std::span<const std::uint8_t> bytes, std::uint8_t slave, Function function) {
    return find_frame(bytes, [&](std::uint8_t address, std::uint8_t code) {
        return address == slave && (code & 0x7F) == static_cast<std::uint8_t>(function);
    });
}

bool holds_frame(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> except) {
    return find_frame(
        bytes, [](std::uint8_t, std::uint8_t code) { return is_known_function(code & 0x7F); },
        except);
}

AnswerReader::AnswerReader(const Request& request, std::uint8_t slave,
                           std::span<const std::uint8_t> sent, bool line_echoes)
    : request_(request),
      slave_(slave),
      sent_(sent.begin(), sent.end()),
      line_echoes_(line_echoes) {}

bool AnswerReader::look(Heard& heard) {
    return received_ || advance(heard);
}

void AnswerReader::take_off_echo(Heard& heard) {
    heard.copy_at_start(sent_.size());
    line_echoes_ = true;
    saw_echo_ = true;
    echo_open_ = false;
}

bool AnswerReader::holds_short_answer(std::span<const std::uint8_t> bytes) const {
    const std::size_t answer = rtu_answer_size(request_);
    return answer < sent_.size() && bytes.size() >= answer && has_good_crc(bytes.first(answer));
}

Received AnswerReader::made(const Heard& heard, Answer answer, Came came, bool stray_after,
                            std::size_t frame_size) const {
    const std::size_t size = heard.bytes().size();
    return Received{std::move(answer), came, stray_after,
                    saw_echo_,         size, heard.unsound(0, std::min(frame_size, size))};
}

std::size_t AnswerReader::room(const Heard& heard) const {
    return rtu_max_adu - std::min(heard.bytes().size(), rtu_max_adu);
}

bool AnswerReader::advance(Heard& heard) {
    while (true) {
        const std::span<const std::uint8_t> bytes = heard.bytes();
        if (echo_open_ && !bytes.empty()) {
            switch (check_echo(bytes, sent_)) {
                case EchoCheck::none:
                    echo_open_ = false;
                    break;
                case EchoCheck::partial:
                    // An answer shorter than its request (a multiple write's)
                    // begins with the request's bytes: one that is whole, with
                    // its own CRC, may still be the copy's start. The copy's
                    // rest would follow at once; the time-out tells.
                    return false;
                case EchoCheck::whole:
                    if (line_echoes_ || !answer_repeats_request(request_.function)) {
                        take_off_echo(heard);
                        continue;
                    }
                    // A write's copy on a line not known to echo: nothing tells
                    // it from the answer, unless an answer follows it at once.
                    break;
            }
        }
        const FrameScan scan = rtu_scan(bytes);
        expected_ = scan.size;
        if (scan.status == FrameScan::Status::need_more) {
            return false;
        }
        if (scan.status == FrameScan::Status::bad) {
            const Answer bad{scan.fault, {}, {}};
            received_ = made(heard, bad, came_of(bad, bytes, {}), false, bytes.size());
            return true;
        }
        Judged judged = judge_frame(request_, slave_, bytes, *scan.size, sent_);
        if (judged.echo_of_write) {
            take_off_echo(heard);
            continue;
        }
        const Came came = came_of(judged.answer, bytes, bytes.first(*scan.size));
        received_ = made(heard, std::move(judged.answer), came, judged.stray_after, *scan.size);
        return true;
    }
}

Came AnswerReader::came_of(const Answer& answer, std::span<const std::uint8_t> bytes,
                           std::span<const std::uint8_t> frame) const {
    if (!answer.fault || answer.fault->kind == FaultKind::exception ||
        holds_answer(bytes, slave_, request_.function) ||
        spoilt_answer_of(frame, slave_, request_)) {
        return Came::own_answer;
    }
    return Came::other_first;
}

Received AnswerReader::received() const {
    return received_ ? *received_ : Received{};
}

Received AnswerReader::timed_out(const Heard& heard, Answer timed_out) const {
    const std::size_t size = heard.bytes().size();
    // Still the start of the request by the time-out, and a whole answer
    // shorter than it: the copy's rest would have come. It is the answer.
    const std::span<const std::uint8_t> bytes = heard.bytes();
    if (echo_open_ && holds_short_answer(bytes) && bytes.size() == rtu_answer_size(request_)) {
        return made(heard, rtu_decode(request_, slave_, bytes), Came::own_answer, false, size);
    }
    return made(heard, std::move(timed_out), size == 0 ? Came::nothing : Came::part, false, size);
}

}  // namespace korvane::modbus
