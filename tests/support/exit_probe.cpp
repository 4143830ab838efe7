// Korvane with a scripted user, for the test of a safe end:
//   exit_probe HOST PORT KEY
// connects over TCP, starts a poll, and once the request is on the wire
// prints IN FLIGHT and closes the window as a user would.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTextEdit>
#include <QTimer>
#include <cstdio>

#include "app/application.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    QStandardPaths::setTestModeEnabled(true);  // never the user's settings
    const QString host = QString::fromLocal8Bit(argv[1]);
    const int port = QByteArray(argv[2]).toInt();
    const QByteArray key(argv[3]);
    korvane::ModbusMasterApp::port_source() = [] { return QStringList{}; };
    return korvane::run_application(
        argc, argv,
        [&](korvane::ModbusMasterApp& window) {
            window.combo_protocol->setCurrentText("Modbus TCP");
            window.line_ip->setText(host);
            window.spin_tcp_port->setValue(port);
            window.btn_connect->click();
            window.spin_scan->setValue(10);
            window.btn_start_poll->click();
            auto* watch = new QTimer(&window);
            QObject::connect(watch, &QTimer::timeout, &window, [&window, watch] {
                if (window.text_log->toPlainText().contains("TX: ")) {
                    watch->stop();
                    std::printf("IN FLIGHT\n");
                    std::fflush(stdout);
                    window.close();
                }
            });
            watch->start(5);
        },
        key.constData());
}
