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

bool AnswerReader::take(std::span<const std::uint8_t> chunk, const LineErrors& errors) {
    if (received_) {
        return true;
    }
    if (!errors.marks.empty() || !marks_.empty()) {
        marks_.resize(bytes_.size(), false);
        if (errors.marks.empty()) {
            marks_.resize(bytes_.size() + chunk.size(), false);
        } else {
            marks_.insert(marks_.end(), errors.marks.begin(), errors.marks.end());
        }
    }
    errors_ += errors;
    bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
    return advance();
}

void AnswerReader::take_off_echo() {
    const auto copy = static_cast<long>(sent_.size());
    bytes_.erase(bytes_.begin(), bytes_.begin() + copy);
    if (!marks_.empty()) {
        marks_.erase(marks_.begin(), marks_.begin() + copy);
    }
    line_echoes_ = true;
    saw_echo_ = true;
    echo_open_ = false;
}

Received AnswerReader::made(Answer answer, Came came, bool stray_after,
                            std::size_t frame_size) const {
    const std::size_t in_frame = std::min(frame_size, marks_.size());
    const bool frame_marked =
        std::find(marks_.begin(), marks_.begin() + static_cast<long>(in_frame), true) !=
        marks_.begin() + static_cast<long>(in_frame);
    return Received{std::move(answer), came,   stray_after, bytes_,
                    saw_echo_,         marks_, errors_,     frame_marked};
}

bool AnswerReader::holds_short_answer() const {
    const std::size_t answer = rtu_answer_size(request_);
    return answer < sent_.size() && bytes_.size() >= answer &&
           has_good_crc(std::span<const std::uint8_t>(bytes_).first(answer));
}

std::size_t AnswerReader::room() const {
    return rtu_max_adu - std::min(bytes_.size(), rtu_max_adu);
}

bool AnswerReader::advance() {
    while (true) {
        if (echo_open_ && !bytes_.empty()) {
            switch (check_echo(bytes_, sent_)) {
                case EchoCheck::none:
                    echo_open_ = false;
                    break;
                case EchoCheck::partial:
                    // An answer shorter than its request (a multiple write's)
                    // begins with the request's bytes: once it is whole, with
                    // its own CRC, it is no copy in progress.
                    if (!holds_short_answer()) {
                        return false;
                    }
                    echo_open_ = false;
                    break;
                case EchoCheck::whole:
                    if (line_echoes_ || !answer_repeats_request(request_.function)) {
                        take_off_echo();
                        continue;
                    }
                    // A write's copy on a line not known to echo: nothing tells
                    // it from the answer, unless an answer follows it at once.
                    break;
            }
        }
        const FrameScan scan = rtu_scan(bytes_);
        expected_ = scan.size;
        if (scan.status == FrameScan::Status::need_more) {
            return false;
        }
        if (scan.status == FrameScan::Status::bad) {
            const Answer bad{scan.fault, {}, {}};
            received_ = made(bad, came_of(bad, {}), false, bytes_.size());
            return true;
        }
        Judged judged = judge_frame(request_, slave_, bytes_, *scan.size, sent_);
        if (judged.echo_of_write) {
            take_off_echo();
            continue;
        }
        const auto frame = std::span<const std::uint8_t>(bytes_).first(*scan.size);
        const Came came = came_of(judged.answer, frame);
        received_ = made(std::move(judged.answer), came, judged.stray_after, *scan.size);
        return true;
    }
}

Came AnswerReader::came_of(const Answer& answer, std::span<const std::uint8_t> frame) const {
    if (!answer.fault || answer.fault->kind == FaultKind::exception ||
        holds_answer(bytes_, slave_, request_.function) ||
        spoilt_answer_of(frame, slave_, request_)) {
        return Came::own_answer;
    }
    return Came::other_first;
}

Received AnswerReader::received() const {
    return received_ ? *received_ : Received{};
}

Received AnswerReader::timed_out(Answer timed_out) const {
    return made(std::move(timed_out), bytes_.empty() ? Came::nothing : Came::part, false,
                bytes_.size());
}

}  // namespace korvane::modbus
