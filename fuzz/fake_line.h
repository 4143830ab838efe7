#pragma once
// A line on virtual time for the fuzz targets: the slave's bytes arrive on a
// schedule read from the fuzzer's input, a read moves the clock on to the next
// arrival or to its deadline, and every write is recorded with the time it was
// made. The real clients run on it as on any other line.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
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
    };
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
    bool connected = true;
    int opens = 0;
    static constexpr std::chrono::microseconds read_cost_per_byte{1};

    Clock::time_point now() const override { return clock; }
    bool is_open() const override { return connected; }
    void shut() noexcept override { connected = false; }
    void cancel() noexcept override {}
    void clear_cancel() override {}

    // A new connection (TCP). The slave cannot send on it before it exists:
    // what the schedule has it send earlier arrives once it is open.
    bool open(Clock::time_point) override {
        ++opens;
        connected = true;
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
