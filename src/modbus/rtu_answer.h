#pragma once
// Receiving an RTU answer in small steps, without I/O: what was heard since
// the request went (one buffer, with the bytes the port marked), the
// adapter's copy of the request taken off, one frame cut from the start of
// the rest, and what that frame is for this request. The line discipline
// keeps the buffer and the client feeds it the chunks it reads; the tests
// feed them from tables.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "modbus/line_framing.h"
#include "modbus/pdu.h"

namespace korvane::modbus {

// Everything heard on the line since the last request went: its answer, and
// whatever came after it while the line settled. What counts begins after
// the adapter's copy of the request, once one was taken off.
class Heard {
public:
    void clear();
    void add(const Arrived& chunk);
    // While the line settles only a frame's length is kept: older bytes can
    // begin no frame that is still to complete.
    void keep_last(std::size_t count);
    // The first `count` bytes are the adapter's copy of the request.
    void copy_at_start(std::size_t count);

    // The bytes after the copy.
    std::span<const std::uint8_t> bytes() const;
    // Whether any of `count` of them from `from` is unsound: marked by the
    // port, or in a chunk whose errors the port does not place.
    bool unsound(std::size_t from, std::size_t count) const;
    // Whether any byte came after the copy, also one no longer kept.
    bool any() const;
    // What the port said of them all.
    const LineErrors& errors() const { return errors_; }

    // Whether they hold, at any offset and between unsound bytes, a whole
    // frame with a good CRC from any slave, but `except`.
    bool holds_sound_frame(std::span<const std::uint8_t> except) const;

private:
    // Where the bytes after the copy begin among those kept.
    std::size_t start() const;

    Bytes bytes_;
    std::vector<bool> unsound_;  // as long as bytes_ once a byte was unsound
    std::size_t copy_ = 0;       // the copy's length, counted from the first byte heard
    std::size_t dropped_ = 0;    // bytes no longer kept, from the first
    LineErrors errors_;
};

// Step 1: whether the bytes begin with the request itself, byte for byte, as
// an RS-485 adapter that hears its own transmitter hands it back.
enum class EchoCheck {
    none,     // they do not
    partial,  // they are the start of it so far
    whole,    // the request whole is at their start
};
EchoCheck check_echo(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> sent);

// Step 2 is rtu_scan(): the frame at the start, of the length its own bytes
// announce.

// Step 3: what the frame cut at the start of the bytes is.
struct Judged {
    Answer answer;
    // Bytes came behind the frame.
    bool stray_after = false;
    // The frame is the write's copy with the slave's answer behind it: the
    // line echoes, and the frame is to be taken off.
    bool echo_of_write = false;
};
Judged judge_frame(const Request& request, std::uint8_t slave, std::span<const std::uint8_t> bytes,
                   std::size_t frame_size, std::span<const std::uint8_t> sent);

// Whether the bytes hold, at any offset, a whole frame with a good CRC from
// the slave, answering the function or refusing it.
bool holds_answer(std::span<const std::uint8_t> bytes, std::uint8_t slave, Function function);
// Whether they hold a whole frame with a good CRC from any slave, but
// `except` (the request itself, as an echoing adapter hands it back).
bool holds_frame(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> except = {});

// What came for a request, as the line discipline needs to know it.
enum class Came {
    nothing,      // not a byte of an answer by the time-out
    part,         // part of one, then the time-out
    own_answer,   // the slave's own answer: whole, an exception, or spoilt on the way
    other_first,  // something else first (another slave, noise, no frame): the
                  // slave's own answer may still come
};

struct Received {
    Answer answer;
    Came came = Came::nothing;
    bool stray_after = false;
    bool echoed = false;  // a copy of the request was taken off
    // How many bytes were read for it, but the adapter's copy.
    std::size_t size = 0;
    // A byte of the frame taken for the answer came marked.
    bool frame_marked = false;
};

// The three steps over what was heard for one answer.
class AnswerReader {
public:
    // `line_echoes`: the line has been seen to hand requests back. A read's
    // copy is told from its answer by its third byte (the byte count there,
    // the address's high byte in the copy); a single write's answer is its
    // request again, so only on a line known to echo is its first copy taken off.
    AnswerReader(const Request& request, std::uint8_t slave, std::span<const std::uint8_t> sent,
                 bool line_echoes);

    // Looks at what was heard so far (and takes the copy off it); true once
    // the answer is there, whole or spoilt.
    bool look(Heard& heard);
    // How many bytes the frame may still need, at most.
    std::size_t room(const Heard& heard) const;
    // The answer, once look() said so.
    Received received() const;
    // What the time-out leaves: the fault `timed_out` with what came.
    Received timed_out(const Heard& heard, Answer timed_out) const;

    // The frame's length, once its bytes tell it.
    std::optional<std::size_t> expected() const { return expected_; }

private:
    bool advance(Heard& heard);
    Came came_of(const Answer& answer, std::span<const std::uint8_t> bytes,
                 std::span<const std::uint8_t> frame) const;
    void take_off_echo(Heard& heard);
    // The bytes so far are a whole answer that is shorter than the request.
    bool holds_short_answer(std::span<const std::uint8_t> bytes) const;
    Received made(const Heard& heard, Answer answer, Came came, bool stray_after,
                  std::size_t frame_size) const;

    const Request request_;
    const std::uint8_t slave_;
    const Bytes sent_;
    bool line_echoes_;
    // The bytes may still begin with the copy.
    bool echo_open_ = true;
    bool saw_echo_ = false;
    std::optional<std::size_t> expected_;
    std::optional<Received> received_;
};

}  // namespace korvane::modbus
