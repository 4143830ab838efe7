// Measures how the traffic log grows: the real window polls a Modbus TCP slave
// at Scan 10 ms with the Traffic Log tab in view, and every 10 s this prints the
// log's lines and the process's resident memory. After SECONDS it presses Clear
// Log; then it polls SECONDS more, to see whether the freed memory is used again,
// and clears once more. Last it asks the C library to hand every free page back
// to the system (malloc_trim, which Korvane does not call): what stays is memory
// that something still holds.
//   korvane-log-memory HOST PORT QTY SECONDS
#include <malloc.h>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "app/application.h"
#include "ui/main_window.h"
#include "window_support.h"

namespace {

long resident_kb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s HOST PORT QTY SECONDS\n", argv[0]);
        return 2;
    }
    QStandardPaths::setTestModeEnabled(true);  // leave the user's settings alone
    const QString host = QString::fromLocal8Bit(argv[1]);
    const int port = QByteArray(argv[2]).toInt();
    const int qty = QByteArray(argv[3]).toInt();
    const int seconds = QByteArray(argv[4]).toInt();
    QElapsedTimer clock;
    // The arguments above are this driver's, not options of the program.
    int program_argc = 1;
    return korvane::run_application(
        program_argc, argv,
        [&](korvane::ModbusMasterApp& window) {
            korvane::test::ui(window).combo_protocol->setCurrentText("Modbus TCP");
            korvane::test::ui(window).line_ip->setText(host);
            korvane::test::ui(window).spin_tcp_port->setValue(port);
            korvane::test::ui(window).spin_qty->setValue(qty);
            korvane::test::ui(window).spin_scan->setValue(10);
            korvane::test::ui(window).btn_connect->click();
            korvane::test::ui(window).tabs->setCurrentIndex(1);
            auto lines = [log = korvane::test::ui(window).text_log->document()] {
                return log->blockCount();
            };
            auto report = [&, lines](const char* what) {
                std::printf(
                    "%-8s t=%4llds lines=%8d rss_kb=%8ld status=\"%s\"\n", what,
                    static_cast<long long>(clock.elapsed() / 1000), lines(), resident_kb(),
                    korvane::test::ui(window).status->currentMessage().toLocal8Bit().constData());
                std::fflush(stdout);
            };
            auto clear_log = [&window] {
                for (QPushButton* button : window.findChildren<QPushButton*>()) {
                    if (button->text() == QLatin1String("Clear Log")) {
                        button->click();
                    }
                }
            };
            // One phase: poll for SECONDS, report the growth, clear, report twice.
            auto phase = std::make_shared<std::function<void(int, std::function<void()>)>>();
            *phase = [&, lines, report, clear_log](int number, std::function<void()> then) {
                const long start_kb = resident_kb();
                const int start_lines = lines();
                report(number == 1 ? "start" : "again");
                korvane::test::ui(window).btn_start_poll->click();
                auto* every = new QTimer(&window);
                QObject::connect(every, &QTimer::timeout, &window, [report] { report("polling"); });
                every->start(10000);
                QTimer::singleShot(seconds * 1000, &window, [=, &window] {
                    every->deleteLater();
                    korvane::test::ui(window).btn_stop_poll->click();
                    const long end_kb = resident_kb();
                    const int end_lines = lines();
                    report("stopped");
                    if (end_lines > start_lines) {
                        std::printf("phase %d: grew %ld kB for %d lines: %.0f bytes a line\n",
                                    number, end_kb - start_kb, end_lines - start_lines,
                                    1024.0 * double(end_kb - start_kb) / (end_lines - start_lines));
                    }
                    clear_log();
                    QTimer::singleShot(2000, &window, [report] { report("cleared"); });
                    QTimer::singleShot(10000, &window, [report, then] {
                        report("cleared");
                        then();
                    });
                });
            };
            // The first seconds settle the heap (fonts, first layout); measure from there.
            QTimer::singleShot(5000, &window, [&, phase, report] {
                clock.start();
                (*phase)(1, [phase, report] {
                    (*phase)(2, [report] {
                        malloc_trim(0);
                        report("trimmed");
                        QApplication::quit();
                    });
                });
            });
        },
        "Korvane_LogMemory");
}
