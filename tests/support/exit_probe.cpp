// Korvane with a scripted user, for the tests of a safe end:
//   exit_probe HOST PORT KEY [SCENARIO]
// connects over TCP and closes the window as a user would, at the moment the
// scenario names, after printing a line that says it is there:
//   in-flight     (the default) polls, and closes once a request is on the
//                 wire: IN FLIGHT;
//   failed-connect  closes at once when Connect failed: CONNECT FAILED;
//   reconnecting  polls once a second; prints ANSWERED at the first answer,
//                 and closes 50 ms after the next poll began: CLOSING. The
//                 test makes the slave hang up and its port stall meanwhile,
//                 so that poll is reconnecting then.
//   recording-stalled FIFO  polls at Scan 10 ms, Qty 125, records to the
//                 FIFO (whose reader takes nothing), and closes once lines
//                 wait for it: STALLED.
//   broken-pipe   connected, a thread of its own gets SIGPIPE, as a thread
//                 that writes to a pipe whose reader has gone does; prints
//                 SURVIVED once that thread has ended, and closes.
// Once the window's run has ended (its threads are finished), it prints
// ENDED; what the process does after that (freeing, a sanitizer's checks at
// exit) is not the program's own wait.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <thread>

#include "app/application.h"
#include "ui/main_window.h"
#include "ui/poll_recorder.h"
#include "window_support.h"

namespace test = korvane::test;

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Runs `act` once `holds` is true, checked every 5 ms.
template <typename Holds, typename Act>
void once(QObject* owner, Holds holds, Act act) {
    auto* watch = new QTimer(owner);
    QObject::connect(watch, &QTimer::timeout, owner, [watch, holds, act] {
        if (holds()) {
            watch->stop();
            act();
        }
    });
    watch->start(5);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    QStandardPaths::setTestModeEnabled(true);  // never the user's settings
    const QString host = QString::fromLocal8Bit(argv[1]);
    const int port = QByteArray(argv[2]).toInt();
    const QByteArray key(argv[3]);
    const QByteArray scenario(argc > 4 ? argv[4] : "in-flight");
    const QString scenario_file = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QString();
    korvane::ModbusMasterApp::port_source() = [] { return QStringList{}; };
    // The arguments above are this probe's, not options of the program.
    int program_argc = 1;
    const int code = korvane::run_application(
        program_argc, argv,
        [&](korvane::ModbusMasterApp& window) {
            test::ui(window).combo_protocol->setCurrentText("Modbus TCP");
            test::ui(window).line_ip->setText(host);
            test::ui(window).spin_tcp_port->setValue(port);
            test::ui(window).btn_connect->click();
            const auto log_has = [&window](const char* text) {
                return [&window, text] {
                    return test::ui(window).text_log->plain_text().contains(text);
                };
            };
            if (scenario == "failed-connect") {
                // From the event loop, which must be running to end on a close.
                if (!test::WindowProbe::is_connected(window)) {
                    QTimer::singleShot(0, &window, [&window] {
                        say("CONNECT FAILED");
                        window.close();
                    });
                }
            } else if (scenario == "broken-pipe") {
                QTimer::singleShot(0, &window, [&window] {
                    std::thread writer([] { std::raise(SIGPIPE); });
                    writer.join();
                    say("SURVIVED");
                    window.close();
                });
            } else if (scenario == "reconnecting") {
                test::ui(window).spin_scan->setValue(1000);
                test::ui(window).btn_start_poll->click();
                once(&window, log_has("RX: "), [&window] {
                    say("ANSWERED");
                    QObject::connect(test::WindowProbe::poll_timer(window), &QTimer::timeout,
                                     &window, [&window] {
                                         QTimer::singleShot(50, &window, [&window] {
                                             say("CLOSING");
                                             window.close();
                                         });
                                     });
                });
            } else if (scenario == "recording-stalled") {
                test::ui(window).spin_qty->setValue(125);
                test::ui(window).spin_scan->setValue(10);
                test::ui(window).btn_start_poll->click();
                test::on_next_file_dialog(scenario_file);
                test::control<QPushButton>(window, "btn_record")->click();
                auto* recorder = test::control<korvane::PollRecorder>(window, "poll_recorder");
                once(
                    &window, [recorder] { return recorder->queued_bytes() > 20'000; },
                    [&window] {
                        say("STALLED");
                        window.close();
                    });
            } else {
                test::ui(window).spin_scan->setValue(10);
                test::ui(window).btn_start_poll->click();
                once(&window, log_has("TX: "), [&window] {
                    say("IN FLIGHT");
                    window.close();
                });
            }
        },
        key.constData());
    say("ENDED");
    return code;
}
