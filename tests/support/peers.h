#pragma once
// Real peers for the tests: the libmodbus slave as a process, over TCP on
// loopback or over RTU on a socat pty pair.

#include <cstdlib>
#include <memory>
#include <string>

#include "child_process.h"
#include "wire.h"

namespace korvane::test {

#ifndef _WIN32
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    bool ok() const { return ok_; }
    // The two ends; what is written to one is read from the other.
    std::string master_side() const { return dir_.file("a"); }
    std::string slave_side() const { return dir_.file("b"); }

private:
    TempDir dir_;
    Process socat_;
    bool ok_ = false;
};

#endif

// On Windows the slave runs on the Linux side, started by the runner
// (scripts/test-windows.sh), which names its TCP port and its COM port.
class LibmodbusSlave {
public:
    // Serves Modbus TCP on a free loopback port.
    static std::unique_ptr<LibmodbusSlave> tcp(int delay_ms = 0);
    // Serves Modbus RTU, slave 1, on one end of a new pty pair.
    static std::unique_ptr<LibmodbusSlave> rtu(int delay_ms = 0);
    ~LibmodbusSlave();

    bool ok() const { return ok_; }
    int port() const { return port_; }
    // For RTU: the device the master opens.
    const std::string& device() const { return device_; }
    void stop();

private:
    LibmodbusSlave() = default;
#ifndef _WIN32
    bool start(const Strings& args);

    Process process_;
    std::unique_ptr<PtyPair> pty_;
#endif
    std::string device_;
    int port_ = 0;
    bool ok_ = false;
};

// pymodbus's slave (tests/support/pymodbus_slave.py), an independent peer
// for Modbus RTU over TCP: RTU frames over a socket, slave 1, holding[i] =
// i * 7 for the 125 registers from 0. On Windows the runner starts it on
// the Linux side and names its port in KORVANE_PYMODBUS_RTU_OVER_TCP_PORT.
class PymodbusSlave {
public:
    static std::unique_ptr<PymodbusSlave> rtu_over_tcp();
    ~PymodbusSlave();
    bool ok() const { return ok_; }
    int port() const { return port_; }

private:
    PymodbusSlave() = default;
#ifndef _WIN32
    Process process_;
#endif
    int port_ = 0;
    bool ok_ = false;
};

// Starts the demo slave (`program`, with `args`) and waits until it serves:
// the port of its "127.0.0.1:PORT" line, or 0 when it did not start.
inline int start_demo_slave(Process& slave, const std::string& program, const Strings& args) {
    if (!slave.start(program, args) || !slave.wait_for_output("Ctrl+C stops.", 5000))
        return 0;
    const std::string& out = slave.output();
    const std::size_t at = out.find("127.0.0.1:");
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 10);
}

}  // namespace korvane::test
