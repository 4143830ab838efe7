// The real RTU client on a serial line on virtual time: the slave's bytes
// arrive a character time apart, as a UART delivers them, the device may go
// away, and it may speak another framing than the one the master starts at.
// Besides the checks of fuzz_client.h, no request may go out while the
// slave's bytes are arriving: everything that has arrived was read, and the
// line was silent for 3.5 character times before the request.
#include "fuzz_client.h"
#include "modbus/rtu_client.h"

namespace {

using namespace korvane;
using namespace korvane::fuzz;

constexpr int bauds[] = {9600, 19200, 38400, 115200};

// 11 bits a character; 3.5 characters between frames, 1750 us above 19200 baud.
std::chrono::microseconds character_time(int baud) {
    return std::chrono::microseconds((11'000'000 + baud - 1) / baud);
}
std::chrono::microseconds silence_before_request(int baud) {
    return baud > 19200 ? std::chrono::microseconds(1750)
                        : std::chrono::microseconds((38'500'000 + baud - 1) / baud);
}

// A slave answers each request once: its reply ends with the first frame
// from it for the function asked, or refusing it, that is whole (a good CRC)
// or damaged but of the length of that answer; what it would send after that
// is dropped. The adapter's echo of the request at the start of a reply is no
// frame of the slave's.
void end_reply_at_its_answer(const reference::Asked& asked, const Bytes& written,
                             VirtualLine::Reply& reply) {
    std::size_t from = 0;
    while (from < written.size() && from < reply.size() && !reply[from].end_of_file &&
           reply[from].byte == written[from]) {
        ++from;
    }
    if (from < written.size()) {
        from = 0;
    }
    Bytes bytes;
    for (const VirtualLine::ReplyByte& part : reply) {
        bytes.push_back(part.byte);
    }
    for (std::size_t at = from; at + 2 < reply.size(); ++at) {
        const std::uint8_t function = bytes[at + 1];
        if (bytes[at] != asked.slave || (function & 0x7F) != asked.function) {
            continue;
        }
        std::size_t size = 8;  // an answer of a write
        if (function & 0x80) {
            size = 5;
        } else if (function <= 4) {
            size = 5 + std::size_t(bytes[at + 2]);
        }
        if (at + size > bytes.size()) {
            continue;
        }
        const bool whole = (bytes[at + size - 2] | bytes[at + size - 1] << 8) ==
                           reference::crc(bytes.data() + at, size - 2);
        const bool shaped = (function & 0x80) || size == reference::rtu_answer_size(asked);
        if (whole || shaped) {
            reply.resize(at + size);
            return;
        }
    }
}

// Whether the bytes hold a whole frame of the slave's for the function.
bool holds_an_answer(const Bytes& bytes, const reference::Asked& asked) {
    for (std::size_t at = 0; at + 5 <= bytes.size(); ++at) {
        if (bytes[at] != asked.slave || (bytes[at + 1] & 0x7F) != asked.function) {
            continue;
        }
        std::size_t size = 8;
        if (bytes[at + 1] & 0x80) {
            size = 5;
        } else if (asked.function <= 4) {
            size = 5 + std::size_t(bytes[at + 2]);
        }
        if (at + size <= bytes.size() && (bytes[at + size - 2] | bytes[at + size - 1] << 8) ==
                                             reference::crc(bytes.data() + at, size - 2)) {
            return true;
        }
    }
    return false;
}

// Whether bytes at fixed times hold a whole frame of the slave's for the
// function, as sent or as the master's UART may read them at any framing:
// the client takes such noise for the answer it awaits, while the reply to
// the request may still be on its way. Outside what the oracle can tell
// apart, so those inputs are judged without the replies' marks.
bool noise_holds_an_answer(const VirtualLine& line, const reference::Asked& asked) {
    Bytes noise;
    for (const VirtualLine::Arrival& arrival : line.arrivals) {
        if (!arrival.end_of_file) {
            noise.push_back(arrival.byte);
        }
    }
    if (holds_an_answer(noise, asked)) {
        return true;
    }
    if (!line.device) {
        return false;
    }
    for (const modbus::Framing& framing : line.takes) {
        Bytes read;
        for (std::size_t i = 0; i < line.arrivals.size(); ++i) {
            const bool followed =
                i + 1 < line.arrivals.size() &&
                line.arrivals[i + 1].at - line.arrivals[i].at <= test::character_time(*line.device);
            read.push_back(test::read_character(line.arrivals[i].byte, *line.device,
                                                test::Uart{framing, line.baud}, followed)
                               .byte);
        }
        if (holds_an_answer(read, asked)) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input;
    if (!read_input(data, size, input)) {
        return 0;
    }
    const reference::Asked& asked = input.asked;
    const int baud = bauds[input.options % 4];
    auto owned = std::make_unique<VirtualLine>();
    VirtualLine& line = *owned;
    // Options bits 2 to 4: a device at one of the framings the master tries,
    // on an adapter that takes them all; bit 5: a device that ignores the
    // errors of what it reads; bit 6: an adapter that hands each request back;
    // bit 7: a port that says which kinds of error came, not with which bytes.
    const std::size_t device_framing = (input.options >> 2) % 8;
    line.baud = baud;
    if (device_framing >= 1 && device_framing <= modbus::framings_to_try.size()) {
        line.takes.assign(modbus::framings_to_try.begin(), modbus::framings_to_try.end());
        line.device = test::Uart{modbus::framings_to_try[device_framing - 1], baud};
        line.device_ignores_errors = (input.options & 0x20) != 0;
    }
    line.adapter_echoes = (input.options & 0x40) != 0;
    line.says_which_bytes = (input.options & 0x80) == 0;
    // A chunk of length 0 is the device going away (a USB adapter pulled out):
    // the next request opens the port again.
    // After a time-out a late answer is waited for until it can no longer
    // begin, 4 s after its request (and 250 ms) at the 1 s time-out; only from
    // even to odd parity does the search go on after a short silence, where
    // every byte of it would come with errors.
    schedule(line, data, size, character_time(baud), true, 4 * request_timeout);
    line.shape_reply = [&asked](const Bytes& written, VirtualLine::Reply& reply) {
        end_reply_at_its_answer(asked, written, reply);
    };
    modbus::RtuClient client(std::move(owned), baud, request_timeout);
    client.connect();

    const auto sent_as = [&](const VirtualLine::Write& sent, const reference::Bytes& answer,
                             const std::vector<bool>& may_answer) {
        const Bytes& frame = sent.bytes;
        expect(frame.size() == 8 && frame[0] == asked.slave && frame[1] == asked.function &&
               frame[2] == asked.address >> 8 && frame[3] == (asked.address & 0xFF) &&
               frame[4] == asked.value >> 8 && frame[5] == (asked.value & 0xFF) &&
               (frame[6] | frame[7] << 8) == reference::crc(frame.data(), 6));
        std::size_t arrived = 0;
        Clock::time_point last_arrival{};
        for (const VirtualLine::Arrival& arrival : line.arrivals) {
            if (arrival.at > sent.at) {
                break;
            }
            ++arrived;
            last_arrival = arrival.at;
        }
        expect(sent.read_before == arrived);
        expect(arrived == 0 || sent.at - last_arrival >= silence_before_request(baud));
        return reference::rtu_answers(asked, answer, may_answer);
    };
    // After a time-out: until a late answer can no longer begin, 4.25 s after
    // the request before left the wire at the 1 s time-out, which may be up
    // to its frame's time (8 bytes at 9600 baud: 9 ms) after this one was
    // asked for, with room for the late answer's frame (256 bytes: 293 ms)
    // and 250 ms after it.
    run_requests(line, client, input, sent_as, asked.slave == 0,
                 4 * request_timeout + std::chrono::milliseconds(250 + 10 + 293 + 250),
                 !noise_holds_an_answer(line, asked));
    return 0;
}
