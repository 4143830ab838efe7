#include "modbus/rtu_client.h"

#include <algorithm>

#include "modbus/fault_text.h"
#include "modbus/rtu_framing.h"
#include "modbus/serial_line.h"

namespace korvane::modbus {
namespace {

// What the slaves get to act on a broadcast before the next request
// (Modbus over Serial Line V1.02, 2.4.1: typically 100 to 200 ms).
constexpr std::chrono::milliseconds turnaround_delay{100};

int baud_or_default(int baud) {
    return baud > 0 ? baud : 9600;
}

}  // namespace

RtuClient::RtuClient(std::string port, int baud, std::chrono::milliseconds timeout)
    : RtuClient(make_serial_line(std::move(port), static_cast<unsigned>(baud_or_default(baud))),
                baud, timeout) {}

RtuClient::RtuClient(LinePtr line, int baud, std::chrono::milliseconds timeout)
    : MasterClient(std::move(line), timeout), discipline_(baud_or_default(baud), timeout) {}

void RtuClient::on_opened() {
    // A new connection: which framings the line takes decides the search.
    // It starts at the first; a line that takes no parity stays at 8N1.
    std::vector<Framing> taken;
    for (const Framing& framing : framings_to_try) {
        if (line().set_framing(framing)) {
            taken.push_back(framing);
        }
    }
    if (std::none_of(taken.begin(), taken.end(),
                     [](const Framing& framing) { return framing.parity != Parity::none; })) {
        taken.assign(1, framing_8n1);
    }
    line().set_framing(taken.front());
    discipline_.connected(std::move(taken));
    discipline_.opened(now());
    opened_ = true;
}

RtuClient::Chunk RtuClient::take(std::size_t size, Clock::time_point deadline) {
    Chunk chunk{recv_until(size, deadline), line().read_errors()};
    return chunk;
}

bool RtuClient::await_silence(Clock::time_point give_up, std::size_t& dropped) {
    while (true) {
        const Chunk chunk = take(rtu_max_adu, std::min(discipline_.ready_at(), give_up));
        if (!chunk.bytes.empty()) {
            dropped += chunk.bytes.size();
            discipline_.dropped(chunk.bytes, chunk.errors, now(), false);
            if (now() >= give_up) {
                return false;
            }
            continue;
        }
        if (now() >= discipline_.ready_at()) {
            return true;
        }
        if (now() >= give_up) {
            return false;
        }
    }
}

Answer RtuClient::exchange(const Request& request, std::uint8_t slave, Clock::time_point ready_by) {
    if (opened_ && !line().is_open()) {
        // The port went away (a USB adapter pulled out): try once to open it
        // again, at the framing it had. While it is not back, this request
        // fails with the reason.
        line().reopen(ready_by);
        discipline_.opened(now());
    }
    // Bytes already waiting, or still arriving, are read (the traffic log shows
    // them) and dropped: never sent into, never taken for this answer.
    const Clock::time_point give_up = discipline_.give_up(ready_by);
    std::size_t dropped = 0;
    if (discipline_.awaits_answer()) {
        // What is waiting already came at some moment since the last request
        // gave up; what comes from now on is timed as it comes.
        const Chunk waiting = take(rtu_max_adu, now());
        dropped = waiting.bytes.size();
        discipline_.dropped(waiting.bytes, waiting.errors, now(), true);
    }
    if (!await_silence(give_up, dropped)) {
        discipline_.stayed_busy(now());
        return Answer::failed(discipline_.busy_fault(give_up - ready_by, dropped));
    }
    const std::optional<RtuDiscipline::LateAnswer> previous_late = discipline_.request_goes();
    const Bytes frame = rtu_frame(slave, encode_request(request));
    discipline_.search().before_request(
        !is_broadcast(slave),
        [this](const Framing& framing) { return line().set_framing(framing); }, frame,
        discipline_.echoes());
    const Clock::time_point answer_by = transmit(frame);
    discipline_.sent(frame.size(), now());

    if (is_broadcast(slave)) {
        discipline_.broadcast_sent();
        // No slave answers; give them the turnaround delay to act on it.
        const Clock::time_point until = now() + turnaround_delay;
        while (now() < until) {
            if (!take(rtu_max_adu, until).bytes.empty()) {
                discipline_.answer_bytes(now());
                discipline_.broadcast_answered();
            }
        }
        return Answer{};
    }

    Received received = receive_answer(request, frame, slave, answer_by);
    discipline_.answered(request, slave, received, answer_by, now());
    Answer& answer = received.answer;
    // No value is taken from a frame whose bytes the port flagged, or from
    // an answer with errors the port does not place (Windows). A failed
    // answer that came with errors fails for them: they are its likely
    // cause. A stray byte marked beside a sound frame, or bytes lost to an
    // overrun while a whole frame with a good CRC came, spoil nothing.
    const LineErrors& errors = received.errors;
    if (received.frame_marked || errors.unlocated() || (answer.fault && errors.any())) {
        answer = Answer::failed(faults::line_errors(
            errors, received.bytes.size(), discipline_.search().errors_at_every_framing()));
    } else if (answer.fault && answer.fault->kind == FaultKind::timeout) {
        answer.fault = faults::noted(*answer.fault, discipline_.timeout_note(previous_late));
    }
    return std::move(answer);
}

Received RtuClient::receive_answer(const Request& request, const Bytes& sent, std::uint8_t slave,
                                   Clock::time_point deadline) {
    AnswerReader reader(request, slave, sent, discipline_.echoes());
    auto timed_out_now = [&] {
        return reader.timed_out(timed_out(reader.size(), reader.expected()));
    };
    while (true) {
        if (now() >= deadline) {
            return timed_out_now();
        }
        // The frame is unknown or shorter than the longest: there is room.
        const Chunk chunk = take(reader.room(), deadline);
        if (chunk.bytes.empty()) {
            return timed_out_now();
        }
        discipline_.answer_bytes(now());
        if (reader.take(chunk.bytes, chunk.errors)) {
            return reader.received();
        }
    }
}

}  // namespace korvane::modbus
