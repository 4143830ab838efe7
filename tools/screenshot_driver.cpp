// Drives Korvane for the README's pictures: connects to a Modbus TCP slave,
// polls, shows the given tab, then prints READY and waits to be ended.
//   korvane-screenshot-driver HOST PORT data|log
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

#include "app/application.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s HOST PORT data|log\n", argv[0]);
        return 2;
    }
    QStandardPaths::setTestModeEnabled(true);  // leave the user's settings alone
    const QString host = QString::fromLocal8Bit(argv[1]);
    const int port = QByteArray(argv[2]).toInt();
    const bool log_tab = QByteArray(argv[3]) == "log";
    return korvane::run_application(
        argc, argv,
        [&](korvane::ModbusMasterApp& window) {
            window.combo_protocol->setCurrentText("Modbus TCP");
            window.line_ip->setText(host);
            window.spin_tcp_port->setValue(port);
            window.spin_qty->setValue(12);
            window.spin_scan->setValue(500);
            window.combo_format->setCurrentText("Signed");
            window.btn_connect->click();
            window.btn_start_poll->click();
            QTimer::singleShot(3200, &window, [&window, log_tab] {
                window.tabs->setCurrentIndex(log_tab ? 1 : 0);
                QTimer::singleShot(300, [] {
                    std::printf("READY\n");
                    std::fflush(stdout);
                });
            });
        },
        "Korvane_ScreenshotDriver");
}
