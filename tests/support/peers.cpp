#include "peers.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

namespace korvane::test {

int free_tcp_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

PtyPair::PtyPair() {
    socat_.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + master_side(),
                                           QStringLiteral("pty,raw,echo=0,link=") + slave_side()});
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (QFileInfo::exists(master_side()) && QFileInfo::exists(slave_side())) {
            ok_ = true;
            return;
        }
        QThread::msleep(10);
    }
}

PtyPair::~PtyPair() {
    socat_.terminate();
    socat_.wait_for_finished(2000);
}

std::unique_ptr<LibmodbusSlave> LibmodbusSlave::tcp(int delay_ms) {
    std::unique_ptr<LibmodbusSlave> slave(new LibmodbusSlave);
    for (int attempt = 0; attempt < 5 && !slave->ok_; ++attempt) {
        slave->port_ = free_tcp_port();
        slave->ok_ = slave->start(
            {QStringLiteral("tcp"), QString::number(slave->port_), QString::number(delay_ms)});
    }
    return slave;
}

std::unique_ptr<LibmodbusSlave> LibmodbusSlave::rtu(int delay_ms) {
    std::unique_ptr<LibmodbusSlave> slave(new LibmodbusSlave);
    slave->pty_ = std::make_unique<PtyPair>();
    if (slave->pty_->ok()) {
        slave->ok_ = slave->start(
            {QStringLiteral("rtu"), slave->pty_->master_side(), QString::number(delay_ms)});
    }
    return slave;
}

bool LibmodbusSlave::start(const QStringList& args) {
    if (!process_.start(QStringLiteral(KORVANE_TEST_SLAVE), args)) {
        return false;
    }
    if (process_.wait_for_output("READY", 5000)) {
        return true;
    }
    process_.kill();
    process_.wait_for_finished(2000);
    return false;
}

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

}  // namespace korvane::test
