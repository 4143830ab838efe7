#pragma once
// A line on virtual time for the fuzz targets: the slave's bytes arrive on a
// schedule read from the fuzzer's input, a read moves the clock on to the next
// arrival or to its deadline, and every write is recorded with the time it was
// made. Besides bytes at fixed times (noise, another master), the slave may
// reply to each request in turn: its reply is scheduled from the moment the
// request is written, and each of its bytes knows which request it answers.
// The real clients run on it as on any other line.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "modbus/client.h"
#include "modbus/line.h"

namespace korvane::fuzz {

using modbus::Clock;

class FakeLine : public modbus::Line {
public:
    struct Arrival {
        Clock::time_point at;
        std::uint8_t byte;
        bool end_of_file = false;  // the slave hangs up (TCP), the device goes (RTU)
        int reply = -1;            // the write it answers; -1: none (noise)
    };
    // A byte of a reply, counted from its request.
    struct ReplyByte {
        std::chrono::microseconds after;
        std::uint8_t byte;
        bool end_of_file = false;
    };
    using Reply = std::vector<ReplyByte>;
    struct Write {
        Clock::time_point at;
        Bytes bytes;
        std::size_t read_before;  // how many arrivals had been read by then
    };

    // Far from the clock's epoch, so nothing in the client looks ancient.
    Clock::time_point clock = Clock::time_point{} + std::chrono::hours(1);
    std::vector<Arrival> arrivals;  // in order of time
    std::size_t read = 0;           // arrivals handed to the client so far
    std::vector<Write> writes;
    // The slave's reply to each write in turn; what it sends once the write
    // is made may be shaped by it (the slave answers what it was asked).
    std::vector<Reply> replies;
    std::function<void(const Bytes& written, Reply& reply)> shape_reply;
    bool connected = true;
    int opens = 0;
    static constexpr std::chrono::microseconds read_cost_per_byte{1};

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
        arrivals.erase(std::remove_if(arrivals.begin() + static_cast<long>(read), arrivals.end(),
                                      [](const Arrival& a) { return a.reply >= 0; }),
                       arrivals.end());
        Clock::time_point earliest = clock + std::chrono::nanoseconds(1);
        for (std::size_t i = read; i < arrivals.size(); ++i) {
            earliest = std::max(earliest, arrivals[i].at);
            arrivals[i].at = earliest;
        }
        return true;
    }

    void write(std::span<const std::uint8_t> data, Clock::time_point) override {
        if (!connected) {
            throw ModbusError("Broken pipe");
        }
        writes.push_back(Write{clock, Bytes(data.begin(), data.end()), read});
        const std::size_t index = writes.size() - 1;
        if (index >= replies.size()) {
            return;
        }
        Reply& reply = replies[index];
        if (shape_reply) {
            shape_reply(writes.back().bytes, reply);
        }
        // Nothing answers at the very moment of the request.
        constexpr std::chrono::microseconds soonest{1};
        for (const ReplyByte& part : reply) {
            arrivals.push_back(Arrival{clock + std::max(part.after, soonest), part.byte,
                                       part.end_of_file, static_cast<int>(index)});
        }
        // In order of time among what is still to be read; at the same time,
        // what was there first comes first.
        std::stable_sort(arrivals.begin() + static_cast<long>(read), arrivals.end(),
                         [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    }

    // What has arrived by the deadline, from the first byte not yet read; a
    // deadline already passed takes only what is there now. Throws at a
    // pending end of file, as the real line does.
    std::size_t read_some(std::uint8_t* buffer, std::size_t max,
                          Clock::time_point deadline) override {
        if (!connected) {
            throw ModbusError("the link is closed");
        }
        if (read < arrivals.size() && arrivals[read].at <= std::max(clock, deadline)) {
            clock = std::max(clock, arrivals[read].at);
            if (arrivals[read].end_of_file) {
                ++read;
                connected = false;
                throw ModbusError("the line ended here");
            }
            std::size_t n = 0;
            while (n < max && read < arrivals.size() && arrivals[read].at <= clock &&
                   !arrivals[read].end_of_file) {
                buffer[n++] = arrivals[read++].byte;
            }
            // Taking bytes costs time, so a flood keeps arriving while it is read.
            clock += read_cost_per_byte * static_cast<long>(n);
            return n;
        }
        clock = std::max(clock, deadline);
        return 0;
    }
};

}  // namespace korvane::fuzz
