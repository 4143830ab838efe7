#pragma once
// Real peers for the tests: the libmodbus slave as a process, over TCP on
// loopback or over RTU on a socat pty pair.

#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "process.h"

namespace korvane::test {

// A TCP port on 127.0.0.1 that nobody listens on right now.
int free_tcp_port();

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    bool ok() const { return ok_; }
    // The two ends; what is written to one is read from the other.
    QString master_side() const { return dir_.filePath(QStringLiteral("a")); }
    QString slave_side() const { return dir_.filePath(QStringLiteral("b")); }

private:
    QTemporaryDir dir_;
    Process socat_;
    bool ok_ = false;
};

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
    QString device() const { return pty_ ? pty_->slave_side() : QString(); }
    void stop();

private:
    LibmodbusSlave() = default;
    bool start(const QStringList& args);

    Process process_;
    std::unique_ptr<PtyPair> pty_;
    int port_ = 0;
    bool ok_ = false;
};

}  // namespace korvane::test
