// Drives Korvane for the README's pictures: connects to a slave over Modbus TCP
// or RTU, polls, shows the given tab, then prints READY and waits to be ended.
//   korvane-screenshot-driver tcp HOST PORT data|log [WIDTH]
//   korvane-screenshot-driver rtu DEVICE BAUD data|log [WIDTH]
// WIDTH is the window's width in pixels, the default size when not given.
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
#include "window_support.h"

int main(int argc, char** argv) {
    const QByteArray transport = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const QByteArray view = argc > 4 ? QByteArray(argv[4]) : QByteArray();
    if ((transport != "tcp" && transport != "rtu") || (view != "data" && view != "log")) {
        std::fprintf(stderr, "usage: %s tcp HOST PORT data|log [WIDTH]\n", argv[0]);
        std::fprintf(stderr, "       %s rtu DEVICE BAUD data|log [WIDTH]\n", argv[0]);
        return 2;
    }
    QStandardPaths::setTestModeEnabled(true);  // leave the user's settings alone
    const QString where = QString::fromLocal8Bit(argv[2]);
    const QString number = QString::fromLocal8Bit(argv[3]);
    const bool log_tab = view == "log";
    const int width = argc > 5 ? QByteArray(argv[5]).toInt() : 0;
    return korvane::run_application(
        argc, argv,
        [&](korvane::ModbusMasterApp& window) {
            if (width > 0) {
                window.resize(width, window.height());
            }
            if (transport == "tcp") {
                korvane::test::ui(window).combo_protocol->setCurrentText("Modbus TCP");
                korvane::test::ui(window).line_ip->setText(where);
                korvane::test::ui(window).spin_tcp_port->setValue(number.toInt());
            } else {
                korvane::test::ui(window).combo_protocol->setCurrentText("Modbus RTU");
                korvane::test::ui(window).combo_ports->setCurrentText(where);
                korvane::test::ui(window).combo_baud->setCurrentText(number);
            }
            korvane::test::ui(window).spin_qty->setValue(12);
            korvane::test::ui(window).spin_scan->setValue(500);
            korvane::test::ui(window).combo_format->setCurrentText("Signed");
            korvane::test::ui(window).btn_connect->click();
            korvane::test::ui(window).btn_start_poll->click();
            QTimer::singleShot(3200, &window, [&window, log_tab] {
                korvane::test::ui(window).tabs->setCurrentIndex(log_tab ? 1 : 0);
                QTimer::singleShot(300, [] {
                    std::printf("READY\n");
                    std::fflush(stdout);
                });
            });
        },
        "Korvane_ScreenshotDriver");
}
