#include "modbus/rtu_client.h"

#include <algorithm>

#include "modbus/fault_text.h"
#include "modbus/rtu_framing.h"
#include "modbus/serial_line.h"
#include "modbus/socket_line.h"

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
    : RtuClient(std::move(line), baud_or_default(baud), timeout, std::string()) {}

RtuClient::RtuClient(LinePtr line, std::optional<int> baud, std::chrono::milliseconds timeout,
                     std::string peer)
    : MasterClient(std::move(line)), discipline_(baud, timeout), peer_(std::move(peer)) {}

void RtuClient::on_opened() {
    // A new connection: which framings the line takes decides the search.
    std::vector<Framing> taken;
    if (!discipline_.over_socket()) {
        for (const Framing& framing : framings_to_try) {
            if (line().set_framing(framing)) {
                taken.push_back(framing);
            }
        }
    }
    discipline_.connected(std::move(taken), now());
    line().set_framing(discipline_.next_request(now()).framing);
    opened_ = true;
}

void RtuClient::reopen(Clock::time_point deadline) {
    if (!discipline_.over_socket()) {
        // A serial port opens at the framing it had, or throws the reason.
        line().reopen(deadline);
    } else if (closed()) {
        throw faults::request_cancelled();  // close() came while this request waited
    } else if (!line().reopen(deadline)) {
        // A close() while the slave refused is the cause the user made.
        throw closed() ? faults::request_cancelled() : faults::cannot_reach(peer_);
    }
    discipline_.reopened(now());
}

std::optional<Fault> RtuClient::get_line_ready(Clock::time_point began, RtuDiscipline::Next& next) {
    const Clock::time_point ready_by = began + timeout();
    if (opened_ && !line().is_open()) {
        // The port went away (a USB adapter pulled out), or the slave ended
        // the connection: try once to open it again. While it is not back,
        // this request fails with the reason.
        reopen(ready_by);
    }
    // Bytes already waiting, or still arriving, are read (the traffic log shows
    // them, a gulp a line) and dropped: never sent into, never taken for this
    // answer.
    next = discipline_.next_request(ready_by);
    const Clock::time_point give_up = next.give_up;
    std::size_t dropped = 0;
    bool reconnected = false;
    Dropping drop(*this, rtu_max_adu);
    while (true) {
        try {
            if (discipline_.awaits_answer()) {
                // What is waiting already came at some moment since the last
                // request gave up; what comes from now on is timed as it comes.
                const Arrived waiting = drop.read(rtu_max_adu, now());
                dropped += waiting.bytes.size();
                discipline_.heard(waiting, now(), true);
            }
            while (true) {
                next = discipline_.next_request(ready_by);
                const Arrived chunk = drop.read(rtu_max_adu, std::min(next.ready_at, give_up));
                if (!chunk.bytes.empty()) {
                    dropped += chunk.bytes.size();
                    discipline_.heard(chunk, now(), false);
                    if (now() >= give_up) {
                        break;
                    }
                    continue;
                }
                if (now() >= next.ready_at) {
                    drop.hand_over();
                    return std::nullopt;
                }
                if (now() >= give_up) {
                    break;
                }
            }
            drop.hand_over();
            return discipline_.stayed_busy(began, give_up, dropped, now());
        } catch (const ModbusError& failure) {
            drop.hand_over();
            // A connection that the slave ended while the link was idle is
            // found out here, not by the request: it is opened again, once,
            // so that the request goes out on a live one.
            if (!discipline_.over_socket() || reconnected ||
                failure.link_fault() != LinkFault::hung_up || closed()) {
                throw;
            }
            reconnected = true;
            reopen(ready_by);
        }
    }
}

Answer RtuClient::exchange(const Request& request, std::uint8_t slave, Clock::time_point began) {
    RtuDiscipline::Next next;
    if (std::optional<Fault> busy = get_line_ready(began, next)) {
        return Answer::failed(std::move(*busy));
    }
    // At the framing the discipline chose; one the line will not take (an
    // adapter plugged in again may not) is passed over.
    while (!line().set_framing(next.framing) && discipline_.framing_refused(next.framing)) {
        next = discipline_.next_request(began + timeout());
    }
    const Bytes frame = rtu_frame(slave, encode_request(request));
    send(frame);
    discipline_.sent(request, slave, frame, next.framing, now());
    if (is_broadcast(slave)) {
        await_turnaround();
        return Answer{};
    }
    Received received;
    try {
        received = receive_answer(request, frame, slave);
    } catch (const ModbusError&) {
        discipline_.answer_lost(now());
        throw;
    }
    return discipline_.answered(received, now());
}

void RtuClient::await_turnaround() {
    // No slave answers; give them the turnaround delay to act on it.
    const Clock::time_point until = now() + turnaround_delay;
    while (now() < until) {
        discipline_.answer_chunk(recv(rtu_max_adu, until), now());
    }
    discipline_.broadcast_over();
}

Received RtuClient::receive_answer(const Request& request, const Bytes& sent, std::uint8_t slave) {
    AnswerReader reader(request, slave, sent, discipline_.echoes());
    Heard& heard = discipline_.heard_since_request();
    const Clock::time_point deadline = discipline_.answer_due();
    while (now() < deadline) {
        // The frame is unknown or shorter than the longest: there is room.
        const Arrived chunk = recv(reader.room(heard), deadline);
        if (chunk.bytes.empty()) {
            break;
        }
        discipline_.answer_chunk(chunk, now());
        if (reader.look(heard)) {
            return reader.received();
        }
    }
    return reader.timed_out(heard, timed_out(heard.bytes().size(), reader.expected()));
}

RtuOverTcpClient::RtuOverTcpClient(std::string host, int port, std::chrono::milliseconds timeout)
    : RtuOverTcpClient(make_socket_line(host, tcp_port_or_zero(port)),
                       host + ":" + std::to_string(port), port, timeout) {}

RtuOverTcpClient::RtuOverTcpClient(LinePtr line, std::string peer, int port,
                                   std::chrono::milliseconds timeout)
    : RtuClient(std::move(line), std::nullopt, timeout, std::move(peer)), port_(port) {}

bool RtuOverTcpClient::connect() {
    check_tcp_port(port_);
    return RtuClient::connect();
}

}  // namespace korvane::modbus
