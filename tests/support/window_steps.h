#pragma once
// Steps that window suites take again and again, for Qt Test programs.

#include <QtTest>

#include "link/link_runner.h"
#include "window_support.h"

namespace korvane::test {

// Connects by Modbus TCP to 127.0.0.1:port.
inline void connect_tcp(ModbusMasterApp& window, int port) {
    ui(window).combo_protocol->setCurrentText("Modbus TCP");
    ui(window).line_ip->setText("127.0.0.1");
    ui(window).spin_tcp_port->setValue(port);
    ui(window).btn_connect->click();
    QVERIFY(WindowProbe::is_connected(window));
}

// One poll, once its status text has come and its worker has ended.
inline void poll_once(ModbusMasterApp& window) {
    ui(window).status->showMessage("waiting");
    window.poll_data();
    QTRY_VERIFY(ui(window).status->currentMessage() != "waiting");
    QTRY_VERIFY(!control<LinkRunner>(window, "link_runner")->poll_running());
}

}  // namespace korvane::test
