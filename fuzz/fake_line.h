#pragma once
// A line on virtual time for the fuzz targets: the slave's bytes arrive on a
// schedule read from the fuzzer's input, a read moves the clock on to the next
// arrival or to its deadline, and every write is recorded with the time it was
// made. The real clients run on it unchanged but for their line operations.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "modbus/rtu_client.h"
#include "modbus/tcp_client.h"

namespace korvane::fuzz {

using modbus::Clock;

class FakeLine {
public:
    struct Arrival {
        Clock::time_point at;
        std::uint8_t byte;
        bool end_of_file = false;  // TCP: the slave closes the connection here
    };
    struct Write {
        Clock::time_point at;
        Bytes bytes;
        std::size_t read_before;  // how many arrivals had been read by then
    };

    // Far from the clock's epoch, so nothing in the client looks ancient.
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    std::vector<Arrival> arrivals;  // in order of time
    std::size_t read = 0;           // arrivals handed to the client so far
    std::vector<Write> writes;
    bool open = true;
    int opens = 0;
    static constexpr std::chrono::microseconds read_cost_per_byte{1};

    void write(std::span<const std::uint8_t> data) {
        writes.push_back(Write{now, Bytes(data.begin(), data.end()), read});
    }

    // What has arrived by the deadline, from the first byte not yet read; a
    // deadline already passed takes only what is there now. Throws at a
    // pending end of file, as the real line does.
    std::size_t read_some(std::uint8_t* buffer, std::size_t max, Clock::time_point deadline) {
        if (read < arrivals.size() && arrivals[read].at <= std::max(now, deadline)) {
            now = std::max(now, arrivals[read].at);
            if (arrivals[read].end_of_file) {
                ++read;
                open = false;
                throw ModbusError("the slave closed the connection (End of file)");
            }
            std::size_t n = 0;
            while (n < max && read < arrivals.size() && arrivals[read].at <= now &&
                   !arrivals[read].end_of_file) {
                buffer[n++] = arrivals[read++].byte;
            }
            // Taking bytes costs time, so a flood keeps arriving while it is read.
            now += read_cost_per_byte * static_cast<long>(n);
            return n;
        }
        now = std::max(now, deadline);
        return 0;
    }
};

class FakeRtuClient : public modbus::RtuClient {
public:
    FakeRtuClient(FakeLine& line, int baud)
        : RtuClient("fake", baud, std::chrono::milliseconds(1000)), line_(line) {}

protected:
    void write_line(std::span<const std::uint8_t> data, Clock::time_point) override {
        line_.write(data);
    }
    std::size_t read_line(std::uint8_t* buffer, std::size_t max,
                          Clock::time_point deadline) override {
        return line_.read_some(buffer, max, deadline);
    }
    void cancel_line() noexcept override {}
    void shut_line() noexcept override {}
    Clock::time_point now() const override { return line_.now; }

private:
    FakeLine& line_;
};

class FakeTcpClient : public modbus::TcpClient {
public:
    explicit FakeTcpClient(FakeLine& line)
        : TcpClient("fake", 502, std::chrono::milliseconds(1000)), line_(line) {}

protected:
    void write_line(std::span<const std::uint8_t> data, Clock::time_point) override {
        if (!line_.open) {
            throw ModbusError("Broken pipe");
        }
        line_.write(data);
    }
    std::size_t read_line(std::uint8_t* buffer, std::size_t max,
                          Clock::time_point deadline) override {
        if (!line_.open) {
            throw ModbusError("the link is closed");
        }
        return line_.read_some(buffer, max, deadline);
    }
    void cancel_line() noexcept override {}
    void shut_line() noexcept override { line_.open = false; }
    Clock::time_point now() const override { return line_.now; }
    bool open_line(Clock::time_point) override {
        ++line_.opens;
        line_.open = true;
        // The slave cannot send on a connection before it exists: what the
        // schedule has it send earlier arrives once the connection is open.
        Clock::time_point earliest = line_.now + std::chrono::nanoseconds(1);
        for (std::size_t i = line_.read; i < line_.arrivals.size(); ++i) {
            earliest = std::max(earliest, line_.arrivals[i].at);
            line_.arrivals[i].at = earliest;
        }
        return true;
    }
    bool line_is_open() const override { return line_.open; }

private:
    FakeLine& line_;
};

}  // namespace korvane::fuzz
