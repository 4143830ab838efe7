/*
 * Runs the peers as child processes and hands each back as an object whose ok() tells whether it
 * came up. The factories return that object, never null, even on failure, so a test asks ok()
 * before it uses a port or device. A slave counts as up once READY appears in its output; a pty
 * pair, once both its links exist. Destructors end the processes, politely at first.
 */
#include "peers.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace korvane::test {

// Polls every 10 ms, for at most 5 seconds, until both links exist: socat makes them some time
// after it was started, and opening one too early would fail. Without a folder nothing is started.
PtyPair::PtyPair() {
    if (!dir_.ok())
        return;
    socat_.start("socat",
                 {"pty,raw,echo=0,link=" + master_side(), "pty,raw,echo=0,link=" + slave_side()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(master_side()) && std::filesystem::exists(slave_side())) {
            ok_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The body runs before the members are destroyed, so socat is asked to end while the folder with
// its links still stands.
PtyPair::~PtyPair() {
    socat_.terminate();
    socat_.wait_for_finished(2000);
}

std::unique_ptr<LibmodbusSlave> LibmodbusSlave::tcp(int delay_ms) {
    std::unique_ptr<LibmodbusSlave> slave(new LibmodbusSlave);
    for (int attempt = 0; attempt < 5 && !slave->ok_; ++attempt) {
        // The port is only known to be free at this moment. Another program may take it before the
        // slave binds it, hence up to five tries, each with a new port.
        slave->port_ = free_tcp_port();
        slave->ok_ = slave->start({"tcp", std::to_string(slave->port_), std::to_string(delay_ms)});
    }
    return slave;
}

std::unique_ptr<LibmodbusSlave> LibmodbusSlave::rtu(int delay_ms) {
    std::unique_ptr<LibmodbusSlave> slave(new LibmodbusSlave);
    slave->pty_ = std::make_unique<PtyPair>();
    if (slave->pty_->ok()) {
        // The slave process gets one end of the pair, the test the other, so neither may be
        // swapped alone.
        slave->device_ = slave->pty_->slave_side();
        slave->ok_ = slave->start({"rtu", slave->pty_->master_side(), std::to_string(delay_ms)});
    }
    return slave;
}

bool LibmodbusSlave::start(const Strings& args) {
    if (!process_.start(KORVANE_TEST_SLAVE, args))
        return false;
    if (process_.wait_for_output("READY", 5000))
        return true;
    // A slave that is silent for 5 seconds is killed, not asked, as it may hang.
    process_.kill();
    process_.wait_for_finished(2000);
    return false;
}

// May be called again, or after the slave ended by itself: it then does nothing. The destructor
// relies on that when a test has already stopped the slave.
void LibmodbusSlave::stop() {
    if (process_.running()) {
        process_.terminate();
        if (!process_.wait_for_finished(2000)) {
            process_.kill();
            process_.wait_for_finished(2000);
        }
    }
}

LibmodbusSlave::~LibmodbusSlave() {
    stop();
}

std::unique_ptr<PymodbusSlave> PymodbusSlave::rtu_over_tcp() {
    std::unique_ptr<PymodbusSlave> slave(new PymodbusSlave);
    for (int attempt = 0; attempt < 5 && !slave->ok_; ++attempt) {
        slave->port_ = free_tcp_port();
        // Debian's python, which has Debian's pymodbus, whatever else is first on PATH.
        if (!slave->process_.start("/usr/bin/python3", {KORVANE_PYMODBUS_SLAVE, "rtu-over-tcp",
                                                        std::to_string(slave->port_)}))
            return slave;
        // Twice the time the libmodbus slave gets, and the wait ends sooner when the script has
        // exited and its pipe is closed.
        slave->ok_ = slave->process_.wait_for_output("READY", 10000);
        if (!slave->ok_) {
            slave->process_.kill();
            slave->process_.wait_for_finished(2000);
        }
    }
    return slave;
}

PymodbusSlave::~PymodbusSlave() {
    if (process_.running()) {
        process_.terminate();
        if (!process_.wait_for_finished(2000)) {
            process_.kill();
            process_.wait_for_finished(2000);
        }
    }
}

}  // namespace korvane::test
