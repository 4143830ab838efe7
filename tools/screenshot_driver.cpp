// Drives Korvane for the README's pictures: connects to a slave over Modbus TCP
// or RTU, polls, shows the given tab, then prints READY and waits to be ended.
//   korvane-screenshot-driver tcp HOST PORT data|log|chart [WIDTH]
//   korvane-screenshot-driver rtu DEVICE BAUD data|log|chart [WIDTH]
// WIDTH is the window's width in pixels, the default size when not given. The
// chart draws the demo slave's counter and sine (rows 0 and 1) for a minute.
#include <QComboBox>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>

#include "app/application.h"
#include "ui/choices.h"
#include "ui/main_window.h"
#include "window_support.h"

int main(int argc, char** argv) {
    const QByteArray transport = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const QByteArray view = argc > 4 ? QByteArray(argv[4]) : QByteArray();
    const QMap<QByteArray, korvane::Tab> tab_of{{"data", korvane::Tab::data},
                                                {"log", korvane::Tab::traffic_log},
                                                {"chart", korvane::Tab::chart}};
    if ((transport != "tcp" && transport != "rtu") || !tab_of.contains(view)) {
        std::fprintf(stderr, "usage: %s tcp HOST PORT data|log|chart [WIDTH]\n", argv[0]);
        std::fprintf(stderr, "       %s rtu DEVICE BAUD data|log|chart [WIDTH]\n", argv[0]);
        return 2;
    }
    QStandardPaths::setTestModeEnabled(true);  // leave the user's settings alone
    const QString where = QString::fromLocal8Bit(argv[2]);
    const QString number = QString::fromLocal8Bit(argv[3]);
    const korvane::Tab tab = tab_of.value(view);
    const bool chart = view == "chart";
    const int width = argc > 5 ? QByteArray(argv[5]).toInt() : 0;
    // The arguments above are this driver's, not options of the program.
    int program_argc = 1;
    return korvane::run_application(
        program_argc, argv,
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
            korvane::test::ui(window).spin_scan->setValue(chart ? 200 : 500);
            korvane::test::ui(window).combo_format->setCurrentText("Signed");
            korvane::test::ui(window).btn_connect->click();
            korvane::test::ui(window).btn_start_poll->click();
            if (chart) {
                // As a user's Ctrl+click on the second row, once the first values came.
                QTimer::singleShot(1000, &window, [&window] {
                    QTableWidget* table = korvane::test::ui(window).table;
                    const auto mode = table->selectionMode();
                    table->setSelectionMode(QAbstractItemView::MultiSelection);
                    table->selectRow(0);
                    table->selectRow(1);
                    table->setSelectionMode(mode);
                });
            }
            QTimer::singleShot(chart ? 62000 : 3200, &window, [&window, tab] {
                korvane::StartRequest shown;
                shown.tab = korvane::tab_title(tab);
                window.start_with(shown);
                QTimer::singleShot(300, [] {
                    std::printf("READY\n");
                    std::fflush(stdout);
                });
            });
        },
        "Korvane_ScreenshotDriver");
}
