#pragma once
// What both fuzz targets share: reading a request and the slave's bytes with
// their timing from the fuzzer's input, making the same request three times
// in a row through a real client on a VirtualLine, and the checks every request
// must pass. A failed check traps, so the fuzzer keeps the input.
//
// Input: [0] function (folded onto 1..6), [1-2] address, [3-4] quantity or
// value, [5] slave, [6] options (RTU: bits 0-1 the baud rate, 2-4 a device
// at a framing of its own, 5 one that ignores line errors, 6 an echoing
// adapter, 7 a port that does not say which bytes had errors), [7] pause between the
// requests (4 ms steps), then chunks of the slave's bytes: [pause][length]
// [bytes...]; a pause below 128 counts 100 us steps, above it 16 ms steps;
// a length of 0 is the slave hanging up (TCP); a length above 200 sends the
// chunk before again, 10 times for each step above 200, with its pause: a
// flood. At most 16384 bytes arrive in all, which keeps a run short.
// A pause of 255 marks the slave's reply to the next request: [255][delay],
// then the reply's chunks, their pauses counted on from the request and the
// delay. Chunks before the first mark arrive at fixed times from the start
// (noise, another master). A slave answers within twice the time-out, or
// within `latest_reply` where the master waits for that long after a
// time-out: bytes of a reply later than that are not sent.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "link/command.h"
#include "reference.h"
#include "virtual_line.h"

namespace korvane::fuzz {

using namespace std::chrono_literals;
using modbus::Clock;
using test::VirtualLine;

inline constexpr std::chrono::milliseconds request_timeout{1000};
// What a wait may overrun its deadline by: the last read's cost.
inline constexpr auto overrun = std::chrono::milliseconds(1);

// A check that failed names itself, then traps, so the fuzzer keeps the input.
#define expect(holds)                                                                       \
    do {                                                                                    \
        if (!(holds)) {                                                                     \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #holds, __FILE__, __LINE__); \
            __builtin_trap();                                                               \
        }                                                                                   \
    } while (false)

struct Input {
    reference::Asked asked;
    std::uint8_t options = 0;
    std::chrono::microseconds pause_between{0};
};

inline bool read_input(const std::uint8_t* data, std::size_t size, Input& input) {
    if (size < 8) {
        return false;
    }
    input.asked.function = static_cast<std::uint8_t>(data[0] % 6 + 1);
    input.asked.address = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
    input.asked.value = static_cast<std::uint16_t>(data[3] << 8 | data[4]);
    if (input.asked.function == 5) {
        input.asked.value = (input.asked.value & 1) ? 0xFF00 : 0x0000;
    }
    input.asked.slave = data[5];
    input.options = data[6];
    input.pause_between = std::chrono::milliseconds(4 * data[7]);
    return true;
}

// The slave's chunks; each byte of a chunk arrives `byte_time` after the one
// before (0: the whole chunk at once, as TCP delivers it). A chunk of length 0
// is a hang-up where the link has them, and nothing otherwise.
inline constexpr std::uint8_t reply_mark = 255;
inline void schedule(VirtualLine& line, const std::uint8_t* data, std::size_t size,
                     std::chrono::microseconds byte_time, bool hang_ups,
                     std::chrono::microseconds latest_reply = 2 * request_timeout) {
    constexpr std::size_t longest_chunk = 200;
    constexpr std::size_t most_bytes = 16384;
    Clock::time_point at = line.clock;   // of the next fixed-time byte
    std::chrono::microseconds after{0};  // of the next byte of the reply
    bool in_reply = false;
    std::size_t bytes = 0;
    std::size_t i = 8;
    std::size_t previous = i;  // where the chunk before starts, and its length
    std::size_t previous_length = 0;
    auto pause_of = [](std::uint8_t pause) {
        return pause < 128 ? std::chrono::microseconds(100 * pause)
                           : std::chrono::microseconds(16000 * (pause - 128));
    };
    auto wait = [&](std::chrono::microseconds pause) {
        if (in_reply) {
            after += pause;
        } else {
            at += pause;
        }
    };
    auto send = [&](std::uint8_t byte, bool end_of_file) {
        if (bytes >= most_bytes) {
            return;
        }
        ++bytes;
        if (!in_reply) {
            line.arrivals.push_back(VirtualLine::Arrival{at, byte, end_of_file});
        } else if (after <= latest_reply) {
            line.replies.back().push_back(VirtualLine::ReplyByte{after, byte, end_of_file});
        }
    };
    auto send_chunk = [&](std::size_t from, std::size_t length) {
        for (std::size_t k = 0; k < length; ++k) {
            wait(byte_time);
            send(data[from + k], false);
        }
    };
    while (i + 2 <= size) {
        const std::uint8_t pause_byte = data[i];
        const std::size_t length = data[i + 1];
        i += 2;
        if (pause_byte == reply_mark) {
            line.replies.emplace_back();
            in_reply = true;
            after = pause_of(static_cast<std::uint8_t>(length));
            continue;
        }
        const auto pause = pause_of(pause_byte);
        if (length == 0) {
            wait(pause);
            if (hang_ups) {
                send(0, true);
            }
        } else if (length > longest_chunk) {
            for (std::size_t n = 0; n < 10 * (length - longest_chunk); ++n) {
                wait(pause);
                send_chunk(previous, previous_length);
            }
        } else {
            wait(pause);
            previous = i;
            previous_length = std::min(length, size - i);
            send_chunk(previous, previous_length);
            i += previous_length;
        }
    }
}

// One request as the client is asked for it: the values it returns, or none.
struct Returned {
    bool ok = false;
    reference::Values values;
};

inline Returned make_request(ModbusClient& client, const reference::Asked& asked) {
    const int address = asked.address;
    const int amount = asked.value;
    Returned returned;
    try {
        if (asked.function <= 4) {
            const ReadResult result =
                perform_read(client, static_cast<modbus::Function>(asked.function), address, amount,
                             asked.slave);
            // A fault carries no values, and values come with no fault.
            expect(!result.is_error() || (result.registers().empty() && result.bits().empty()));
            returned.ok = !result.is_error();
            returned.values.registers = result.registers();
            returned.values.bits = result.bits();
        } else {
            const WriteResult result =
                perform_write(client,
                              WriteRequest{static_cast<modbus::Function>(asked.function),
                                           address,
                                           {static_cast<std::uint16_t>(amount)}},
                              asked.slave);
            returned.ok = !result.is_error();
        }
    } catch (const ModbusError&) {
        returned.ok = false;
    }
    return returned;
}

// The bytes the client read after its request went out and before it
// returned, as its UART read them, and which of them may be its answer: none
// that came with a line error, and, where `replies_marked`, none of the
// slave's reply to another request.
struct ReadAfter {
    reference::Bytes bytes;
    std::vector<bool> may_answer;
};

inline ReadAfter read_after(const VirtualLine& line, std::size_t from, int write,
                            bool replies_marked) {
    ReadAfter read;
    for (std::size_t i = from; i < line.handed; ++i) {
        const VirtualLine::Arrival& arrival = line.arrivals[i];
        if (!arrival.end_of_file) {
            read.bytes.push_back(arrival.read_as);
            read.may_answer.push_back(
                !arrival.line_error &&
                (!replies_marked || arrival.reply < 0 || arrival.reply == write));
        }
    }
    return read;
}

// The checks every request must pass, whatever the transport:
// - at most one frame goes out for it, and it is the request asked for;
// - getting ready to send ends by its bound, and waiting for the answer by
//   one time-out;
// - values come only from a frame that the reference accepts for the request,
//   and a write is confirmed only by its echo (or is a broadcast);
// - a read's values never come from the slave's reply to another request:
//   that is the value under the wrong address. (Two writes of the same value
//   to the same address are answered alike, and a write before the line has
//   shown that it echoes takes the adapter's copy for its answer.)
// - no value comes from a byte that the UART read with an error.
// `sent_as` checks the frame on the wire, and when it went, and gives the
// reference's answers in the bytes read after it, of those that may answer it.
using Framing = std::function<std::vector<reference::Values>(const VirtualLine::Write& sent,
                                                             const reference::Bytes& answer,
                                                             const std::vector<bool>& usable)>;

// `ready_within`: how long getting ready may take; RTU after a time-out waits
// until a late answer can no longer begin.
// `replies_marked`: a read's values must not come from another request's reply.
inline void run_requests(VirtualLine& line, ModbusClient& client, const Input& input,
                         const Framing& sent_as, bool broadcast,
                         std::chrono::microseconds ready_within, bool replies_marked = true) {
    for (int round = 0; round < 3; ++round) {
        const Clock::time_point called = line.clock;
        const std::size_t writes_before = line.writes.size();
        const Returned returned = make_request(client, input.asked);
        const Clock::time_point ended = line.clock;
        expect(line.writes.size() <= writes_before + 1);
        if (line.writes.size() == writes_before) {
            expect(ended - called <= ready_within + overrun);
            expect(!returned.ok);
        } else {
            const VirtualLine::Write& sent = line.writes.back();
            expect(sent.at - called <= ready_within + overrun);
            expect(ended - sent.at <= request_timeout + overrun);
            const int write = static_cast<int>(line.writes.size()) - 1;
            const ReadAfter read = read_after(line, sent.read_before, write,
                                              replies_marked && input.asked.function < 5);
            const std::vector<reference::Values> answers =
                sent_as(sent, read.bytes, read.may_answer);
            if (returned.ok && !broadcast) {
                bool found = false;
                for (const reference::Values& answer : answers) {
                    found = found || answer == returned.values;
                }
                expect(found);
            }
        }
        line.clock += input.pause_between;
    }
}

}  // namespace korvane::fuzz
