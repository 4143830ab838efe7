// Measures how the traffic log grows: the real window polls a Modbus TCP slave
// at Scan 10 ms with the Traffic Log tab in view, and every 10 s this prints the
// log's lines and the process's resident memory. After SECONDS it presses Clear
// Log; then it polls SECONDS more, to see whether the freed memory is used again,
// and clears once more. Last it asks the C library to hand every free page back
// to the system (malloc_trim, which Korvane does not call): what stays is memory
// that something still holds.
//
// With HOUR_LINES, the second phase is an hour's worth of lines instead: after
// SECONDS of polling, the lines polled last (a TX and an RX line, the same
// sizes) go on into the logger, in batches of 10 s of polling, until the log
// has taken HOUR_LINES lines (keeping Keep's). Then it saves the log to a file
// and prints the peak memory of the save, and clears.
//   korvane-log-memory HOST PORT QTY SECONDS [HOUR_LINES]
#include <malloc.h>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "app/application.h"
#include "link/traffic_feed.h"
#include "ui/log_view.h"
#include "ui/main_window.h"
#include "ui/modbus_logger.h"
#include "window_support.h"

namespace {

// A figure of /proc/self/status, in kB ("VmRSS", "VmHWM").
long status_kb(const char* name) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(key.size()).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

long resident_kb() {
    return status_kb("VmRSS");
}

// The peak resident memory from now on (Linux: "5" to clear_refs resets it).
void reset_peak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) {
        refs.write("5");
    }
}

// The hex of the last line of this direction in the log.
std::string last_hex(const korvane::LogLines& log, const QByteArray& direction) {
    const QByteArray tag = "] " + direction + ": ";
    for (qsizetype i = log.size() - 1; i >= 0; --i) {
        const QByteArrayView text = log.at(i).text;
        const qsizetype at = text.indexOf(tag);
        if (at >= 0) {
            return text.sliced(at + tag.size()).toByteArray().toStdString();
        }
    }
    return "00";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s HOST PORT QTY SECONDS [HOUR_LINES]\n", argv[0]);
        return 2;
    }
    QStandardPaths::setTestModeEnabled(true);  // leave the user's settings alone
    const QString host = QString::fromLocal8Bit(argv[1]);
    const int port = QByteArray(argv[2]).toInt();
    const int qty = QByteArray(argv[3]).toInt();
    const int seconds = QByteArray(argv[4]).toInt();
    const qint64 hour_lines = argc > 5 ? QByteArray(argv[5]).toLongLong() : 0;
    QElapsedTimer clock;
    QTemporaryDir saves;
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
            korvane::ModbusLogger* logger = korvane::test::WindowProbe::logger(window);
            korvane::LogView* view = korvane::test::ui(window).text_log;
            auto lines = [view] { return int(view->lines().size()); };
            auto report = [&, lines, view](const char* what) {
                std::printf(
                    "%-8s t=%4llds lines=%8d dropped=%8lld rss_kb=%8ld status=\"%s\"\n", what,
                    static_cast<long long>(clock.elapsed() / 1000), lines(),
                    static_cast<long long>(view->dropped()), resident_kb(),
                    korvane::test::ui(window).status->currentMessage().toLocal8Bit().constData());
                std::fflush(stdout);
            };
            auto press = [&window](const char* text) {
                for (QPushButton* button : window.findChildren<QPushButton*>()) {
                    if (button->text() == QLatin1String(text)) {
                        button->click();
                    }
                }
            };
            // The rest of an hour, at the rate and sizes polling made them.
            auto fill_hour = [&, lines, report, press, logger, view](std::function<void()> then) {
                const std::string tx = last_hex(view->lines(), "TX");
                const std::string rx = last_hex(view->lines(), "RX");
                const long start_kb = resident_kb();
                const QString path = saves.filePath(QStringLiteral("log.txt"));
                auto* every = new QTimer(&window);
                QObject::connect(every, &QTimer::timeout, &window, [=, &window] {
                    const qint64 taken = lines() + view->dropped();
                    if (taken >= hour_lines) {
                        every->deleteLater();
                        report("hour");
                        const long end_kb = resident_kb();
                        std::printf(
                            "hour: %d lines kept, %lld dropped: %ld kB, %.0f bytes a kept "
                            "line over the start of the fill\n",
                            lines(), static_cast<long long>(view->dropped()), end_kb,
                            1024.0 * double(end_kb - start_kb) / lines());
                        reset_peak();
                        const long before_kb = resident_kb();
                        korvane::test::on_next_file_dialog(path);
                        korvane::test::on_next_message_box([](QMessageBox*) {}, QMessageBox::Ok);
                        press("Save Log to File");
                        std::printf(
                            "save: %lld bytes written; peak %ld kB, %ld kB over the "
                            "%ld kB before\n",
                            static_cast<long long>(QFileInfo(path).size()), status_kb("VmHWM"),
                            status_kb("VmHWM") - before_kb, before_kb);
                        std::fflush(stdout);
                        press("Clear Log");
                        QTimer::singleShot(2000, &window, [report, then] {
                            report("cleared");
                            then();
                        });
                        return;
                    }
                    // 10 s of polling at Scan 10 ms: 1,000 polls, two lines each.
                    std::vector<korvane::TapLine> batch;
                    const auto now = std::chrono::system_clock::now();
                    for (int poll = 0; poll < 1000; ++poll) {
                        batch.push_back(korvane::TapLine{"TX", tx, now});
                        batch.push_back(korvane::TapLine{"RX", rx, now});
                    }
                    logger->append(batch);
                    if ((taken / 2000) % 36 == 0) {
                        report("filling");
                    }
                });
                every->start(0);
            };
            // One phase: poll for SECONDS, report the growth, clear, report twice.
            auto phase = std::make_shared<std::function<void(int, std::function<void()>)>>();
            *phase = [&, lines, report, press, fill_hour](int number, std::function<void()> then) {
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
                    if (hour_lines > 0) {
                        fill_hour(then);
                        return;
                    }
                    press("Clear Log");
                    QTimer::singleShot(2000, &window, [report] { report("cleared"); });
                    QTimer::singleShot(10000, &window, [report, then] {
                        report("cleared");
                        then();
                    });
                });
            };
            auto trim = [report] {
                malloc_trim(0);
                report("trimmed");
                QApplication::quit();
            };
            // The first seconds settle the heap (fonts, first layout); measure from there.
            QTimer::singleShot(5000, &window, [&, phase, trim] {
                clock.start();
                if (hour_lines > 0) {
                    (*phase)(1, trim);
                    return;
                }
                (*phase)(1, [phase, trim] { (*phase)(2, trim); });
            });
        },
        "Korvane_LogMemory");
}
