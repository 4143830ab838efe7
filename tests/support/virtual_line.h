#pragma once
// A line on virtual time, for the engine's tests and the fuzz targets: the
// slave's bytes arrive on a schedule, a read moves the clock on to the next
// arrival or to its deadline, and every write is recorded with the time it was
// made. Besides bytes at fixed times (noise, another master), the slave may
// reply to each request in turn: its reply is scheduled from the moment the
// request is written, and each of its bytes knows which request it answers.
// The real clients run on it as on any other line.
//
// It can play a device at a framing of its own: the bytes then cross the line
// through two UARTs (uart_sim.h), so that a request sent at another framing
// reaches the device with errors, which it drops (or, if it does not check
// them, as the bytes it read), the device's answers arrive with line errors,
// and a device still answering one request drops the next.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "modbus/client.h"
#include "modbus/line.h"
#include "uart_sim.h"

namespace korvane::test {

using modbus::Clock;

class VirtualLine : public modbus::Line {
public:
    struct Arrival {
        Clock::time_point at;
        std::uint8_t byte;
        bool end_of_file = false;  // the slave hangs up (TCP), the device goes (RTU)
        int reply = -1;            // the write it answers; -1: none (noise)
        // Spoilt on the wire: the master's UART reads it with a framing error.
        bool glitch = false;
        // The adapter's copy of a request, at the master's own framing.
        bool echo = false;
        // Once read: the byte as the master's UART read it, and whether with an error.
        std::uint8_t read_as = 0;
        bool line_error = false;
    };
    // A byte of a reply, counted from its request.
    struct ReplyByte {
        std::chrono::microseconds after;
        std::uint8_t byte;
        bool end_of_file = false;
        bool glitch = false;  // spoilt on the wire
    };
    using Reply = std::vector<ReplyByte>;
    struct Write {
        Clock::time_point at;
        Bytes bytes;
        std::size_t read_before;  // how many arrivals had been read by then
        modbus::Framing framing;  // the master's, as it went
    };

    // Far from the clock's epoch, so nothing in the client looks ancient.
    Clock::time_point clock = Clock::time_point{} + std::chrono::hours(1);
    std::vector<Arrival> arrivals;  // in order of time
    std::size_t handed = 0;         // arrivals handed to the client so far
    std::vector<Write> writes;
    // The slave's reply to each write in turn; what it sends once the write
    // is made may be shaped by it (the slave answers what it was asked).
    std::vector<Reply> replies;
    std::function<void(const Bytes& written, Reply& reply)> shape_reply;
    // A device that answers every request it understood; replies are not
    // read then.
    std::function<Reply(const Bytes& request)> respond;
    bool connected = true;
    int opens = 0;
    static constexpr std::chrono::microseconds read_cost_per_byte{1};

    // The master's side: its baud rate, the framings the adapter takes, and
    // the one it is set to.
    int baud = 9600;
    std::vector<modbus::Framing> takes{modbus::framing_8n1};
    modbus::Framing framing = modbus::framing_8n1;
    // The device's UART; none: the bytes cross as they are, whatever the framing.
    std::optional<Uart> device;
    // A device that takes the data bits of a request as it read them, errors
    // or not; and one that answers every request whatever it read of it.
    bool device_ignores_errors = false;
    bool device_answers_anything = false;
    // An RS-485 adapter that hands each request back before the answer.
    bool adapter_echoes = false;
    // The port says which bytes came with errors (Linux marks them); where
    // it does not (Windows), only which kinds of error came.
    bool says_which_bytes = true;
    // For each write: whether the device understood it and answered.
    std::vector<bool> understood;

    bool set_framing(const modbus::Framing& wanted) override {
        if (std::find(takes.begin(), takes.end(), wanted) == takes.end()) {
            return false;
        }
        framing = wanted;
        return true;
    }

    Clock::time_point now() const override { return clock; }
    bool is_open() const override { return connected; }
    void shut() noexcept override { connected = false; }
    void cancel() noexcept override {}
    void clear_cancel() override {}

    // A new connection (TCP), or the port opened again (RTU). The slave cannot
    // send on it before it exists: what the schedule has it send earlier
    // arrives once it is open. Its replies to requests made before are lost
    // with the old one.
    bool open(Clock::time_point) override {
        ++opens;
        connected = true;
        arrivals.erase(std::remove_if(arrivals.begin() + static_cast<long>(handed), arrivals.end(),
                                      [](const Arrival& a) { return a.reply >= 0; }),
                       arrivals.end());
        Clock::time_point earliest = clock + std::chrono::nanoseconds(1);
        for (std::size_t i = handed; i < arrivals.size(); ++i) {
            earliest = std::max(earliest, arrivals[i].at);
            arrivals[i].at = earliest;
        }
        return true;
    }

    void write(std::span<const std::uint8_t> data, Clock::time_point) override {
        if (!connected) {
            throw ModbusError(LinkFault::failed, "Broken pipe");
        }
        writes.push_back(Write{clock, Bytes(data.begin(), data.end()), handed, framing});
        const std::size_t index = writes.size() - 1;
        if (adapter_echoes) {
            // Heard back as it goes out, a character time a byte.
            const auto character = character_time(master_uart());
            for (std::size_t i = 0; i < data.size(); ++i) {
                Arrival copy{clock + character * static_cast<long>(i + 1), data[i]};
                copy.echo = true;
                arrivals.push_back(copy);
            }
        }
        const bool heard = device_hears(writes.back().bytes);
        understood.push_back(heard);
        if (!heard || (!respond && index >= replies.size())) {
            sort_arrivals();
            return;
        }
        Reply made;
        if (respond) {
            made = respond(writes.back().bytes);
        }
        Reply& reply = respond ? made : replies[index];
        if (shape_reply) {
            shape_reply(writes.back().bytes, reply);
        }
        // Nothing answers at the very moment of the request; a device of its
        // own hears it only once it has crossed the wire.
        constexpr std::chrono::microseconds soonest{1};
        const auto on_wire = device ? character_time(master_uart()) * static_cast<long>(data.size())
                                    : std::chrono::microseconds(0);
        for (const ReplyByte& part : reply) {
            Arrival arrival{clock + on_wire + std::max(part.after, soonest), part.byte,
                            part.end_of_file, static_cast<int>(index)};
            arrival.glitch = part.glitch;
            arrivals.push_back(arrival);
        }
        sort_arrivals();
    }

    // What has arrived by the deadline, from the first byte not yet read; a
    // deadline already passed takes only what is there now. Throws at a
    // pending end of file, as the real line does.
    modbus::Arrived read(std::size_t max, Clock::time_point deadline) override {
        modbus::Arrived arrived;
        if (!connected) {
            throw ModbusError(LinkFault::closed, "the link is closed");
        }
        if (handed < arrivals.size() && arrivals[handed].at <= std::max(clock, deadline)) {
            clock = std::max(clock, arrivals[handed].at);
            if (arrivals[handed].end_of_file) {
                ++handed;
                connected = false;
                throw ModbusError(LinkFault::hung_up, "the line ended here");
            }
            while (arrived.bytes.size() < max && handed < arrivals.size() &&
                   arrivals[handed].at <= clock && !arrivals[handed].end_of_file) {
                Arrival& arrival = arrivals[handed++];
                cross(arrival, arrived.bytes.size(), arrived.errors);
                arrived.bytes.push_back(arrival.read_as);
            }
            if (!arrived.errors.marks.empty()) {
                arrived.errors.marks.resize(arrived.bytes.size(), false);
            }
            // Taking bytes costs time, so a flood keeps arriving while it is read.
            clock += read_cost_per_byte * static_cast<long>(arrived.bytes.size());
            return arrived;
        }
        clock = std::max(clock, deadline);
        return arrived;
    }

private:
    Uart master_uart() const { return Uart{framing, baud}; }

    // Whether the device understands the request: it is not still sending,
    // and every character reached it as it was sent (or, by a device that
    // ignores errors, as bytes that are the request all the same).
    bool device_hears(const Bytes& request) const {
        if (!device || device_answers_anything) {
            return true;
        }
        for (std::size_t i = handed; i < arrivals.size(); ++i) {
            if (arrivals[i].reply >= 0 && arrivals[i].at > clock) {
                return false;
            }
        }
        for (std::size_t i = 0; i < request.size(); ++i) {
            const CharacterRead heard =
                read_character(request[i], master_uart(), *device, i + 1 < request.size());
            if (heard.byte != request[i] || (heard.error() && !device_ignores_errors)) {
                return false;
            }
        }
        return true;
    }

    // A byte of the device's as the master's UART reads it.
    // In order of time among what is still to be read; at the same time,
    // what was there first comes first.
    void sort_arrivals() {
        std::stable_sort(arrivals.begin() + static_cast<long>(handed), arrivals.end(),
                         [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    }

    // A byte of the device's as the master's UART reads it, the `n`th of a read.
    void cross(Arrival& arrival, std::size_t n, modbus::LineErrors& errors) {
        arrival.read_as = arrival.byte;
        arrival.line_error = false;
        CharacterRead seen{arrival.byte, false, false};
        if (arrival.glitch) {
            seen.framing_error = true;
        } else if (device && !arrival.echo) {
            const std::size_t next = static_cast<std::size_t>(&arrival - arrivals.data()) + 1;
            const bool followed =
                next < arrivals.size() && arrivals[next].at - arrival.at <= character_time(*device);
            seen = read_character(arrival.byte, *device, master_uart(), followed);
        }
        arrival.read_as = seen.byte;
        arrival.line_error = seen.error();
        if (!seen.error()) {
            return;
        }
        errors.framing = errors.framing || seen.framing_error;
        errors.parity = errors.parity || seen.parity_error;
        if (says_which_bytes) {
            ++errors.marked;
            errors.marks.resize(n, false);
            errors.marks.push_back(true);
        }
    }
};

// A reply of the bytes, the first `delay` after the request, the rest one
// character time apart at the baud rate (11 bits, as the standard times them).
inline VirtualLine::Reply paced(const Bytes& bytes, int baud,
                                std::chrono::microseconds delay = std::chrono::microseconds(0)) {
    const std::chrono::microseconds character((11'000'000 + baud - 1) / baud);
    VirtualLine::Reply reply;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        reply.push_back({delay + character * static_cast<long>(i + 1), bytes[i]});
    return reply;
}

}  // namespace korvane::test
