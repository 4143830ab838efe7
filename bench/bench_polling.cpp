// Polling at Scan 10 ms with Qty 125 against the libmodbus slave on TCP
// loopback, in the real window: polls per second against the ideal 100, and
// the GUI thread's event-loop latency from a probe timer, with an empty log
// and with 200,000 lines in it, in turn, twice, so both see the machine in
// the same moods; then with an empty log in the wide formats (Float64,
// ASCII), with the Chart tab shown, and while recording to a file. Then the
// cost of one table update at Qty 125.
//   bench_polling [--short] [Google Benchmark options]
// --short: one round of 1 s each with 20,000 lines: a check that it runs.
// The exit code is 1 when a poll failed.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_args.h"
#include "peers.h"
#include "ui/main_window.h"
#include "ui/modbus_logger.h"
#include "window_support.h"

using namespace korvane;

namespace {

constexpr int probe_interval_ms = 5;

struct Plan {
    int run_ms;
    int log_lines;
    int rounds;
};
constexpr Plan full{10000, 200000, 2};
constexpr Plan brief{1000, 20000, 1};

struct Run {
    double polls_per_second;
    double p50_ms, p99_ms, max_ms;
};

int tx_lines(ModbusMasterApp& w) {
    int n = 0;
    const LogLines& log = test::ui(w).text_log->lines();
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (log.at(i).text.contains(QByteArrayView("] TX: ")))
            ++n;
    }
    return n;
}

Run poll_for_a_while(ModbusMasterApp& window, int run_ms) {
    const int before = tx_lines(window);
    std::vector<double> lateness;
    QElapsedTimer clock;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    qint64 last = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last != 0)
            lateness.push_back(std::max(0.0, (now - last) / 1e6 - probe_interval_ms));
        last = now;
    });
    clock.start();
    probe.start(probe_interval_ms);
    test::ui(window).btn_start_poll->click();
    QElapsedTimer ran;
    ran.start();
    while (ran.elapsed() < run_ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    test::ui(window).btn_stop_poll->click();
    probe.stop();
    const double seconds = ran.elapsed() / 1000.0;
    // Let the last poll land.
    QElapsedTimer drain;
    drain.start();
    while (drain.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::sort(lateness.begin(), lateness.end());
    Run r;
    r.polls_per_second = (tx_lines(window) - before) / seconds;
    r.p50_ms = lateness[lateness.size() / 2];
    r.p99_ms = lateness[lateness.size() * 99 / 100];
    r.max_ms = lateness.back();
    return r;
}

ModbusMasterApp* bench_window = nullptr;

void BM_UpdateTable125(benchmark::State& state) {
    QVariantList values;
    for (int i = 0; i < 125; ++i)
        values.append(i * 523 % 65536);
    test::ui(*bench_window).spin_qty->setValue(125);
    const PollValues poll = values;
    for (auto _ : state) {
        bench_window->update_table(0, poll, false);
    }
}
BENCHMARK(BM_UpdateTable125)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    bench::Args args = bench::parse_args(argc, argv);
    int count = args.count();
    const Plan plan = args.brief ? brief : full;
    QApplication app(count, args.rest.data());
    ModbusMasterApp::port_source() = [] { return QStringList{}; };
    auto slave = test::LibmodbusSlave::tcp();
    if (!slave->ok())
        return 1;

    ModbusMasterApp window;
    window.show();
    bench_window = &window;
    test::ui(window).combo_protocol->setCurrentText("Modbus TCP");
    test::ui(window).line_ip->setText("127.0.0.1");
    test::ui(window).spin_tcp_port->setValue(slave->port());
    test::ui(window).spin_qty->setValue(125);
    test::ui(window).spin_scan->setValue(10);
    test::ui(window).btn_connect->click();
    if (!test::WindowProbe::is_connected(window))
        return 1;
    int failed_polls = 0;
    QObject::connect(test::ui(window).status, &QStatusBar::messageChanged,
                     [&](const QString& text) {
                         if (text.startsWith(QLatin1String("Error")) ||
                             text.startsWith(QLatin1String("Connection Failure")))
                             ++failed_polls;
                     });

    std::printf("\npolling at Scan 10 ms, Qty 125, TCP loopback, %d s each (ideal 100 polls/s)\n",
                plan.run_ms / 1000);
    std::printf("%-22s %10s %10s %10s %10s\n", "log", "polls/s", "p50 ms", "p99 ms", "max ms");
    auto print = [](const char* name, const Run& r) {
        std::printf("%-22s %10.1f %10.2f %10.2f %10.2f\n", name, r.polls_per_second, r.p50_ms,
                    r.p99_ms, r.max_ms);
        std::fflush(stdout);
    };
    const QString line = QStringLiteral("00 01 00 00 00 06 01 03 00 00 00 7D");
    const std::string full_name =
        QLocale(QLocale::English).toString(plan.log_lines).toStdString() + " lines";
    double fill_s = 0;
    // The log keeps the full case's lines and the run's after them (which
    // tx_lines counts): none is dropped.
    test::ui(window).spin_log_keep->setValue(plan.log_lines + 10000);
    for (int round = 0; round < plan.rounds; ++round) {
        test::ui(window).text_log->clear();
        print("empty", poll_for_a_while(window, plan.run_ms));
        QElapsedTimer fill;
        fill.start();
        const LogLines& log = test::ui(window).text_log->lines();
        ModbusLogger* logger = test::WindowProbe::logger(window);
        while (log.size() < plan.log_lines)
            logger->log_traffic("TX", line);
        fill_s = fill.elapsed() / 1000.0;
        print(full_name.c_str(), poll_for_a_while(window, plan.run_ms));
    }
    std::printf("(filling the log took %.1f s)\n\n", fill_s);

    // The same with an empty log: the formats, the chart, a recording.
    test::ui(window).text_log->clear();
    std::printf("%-22s %10s %10s %10s %10s\n", "case", "polls/s", "p50 ms", "p99 ms", "max ms");
    for (const char* format : {"Unsigned", "Float64", "ASCII"}) {
        test::ui(window).combo_format->setCurrentText(QString::fromLatin1(format));
        print(format, poll_for_a_while(window, plan.run_ms));
        test::ui(window).text_log->clear();
    }
    test::ui(window).combo_format->setCurrentText("Unsigned");
    QTabWidget* tabs = test::ui(window).tabs;
    QWidget* data_page = tabs->currentWidget();
    tabs->setCurrentWidget(test::control<QWidget>(window, "chart_panel"));
    print("chart shown", poll_for_a_while(window, plan.run_ms));
    tabs->setCurrentWidget(data_page);
    test::ui(window).text_log->clear();
    QTemporaryDir folder;
    test::on_next_file_dialog(folder.filePath("polls.csv"));
    test::control<QPushButton>(window, "btn_record")->click();
    print("recording", poll_for_a_while(window, plan.run_ms));
    test::control<QPushButton>(window, "btn_record")->click();
    std::printf("\n");

    if (!args.brief) {
        benchmark::Initialize(&count, args.rest.data());
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    test::ui(window).btn_disconnect->click();
    if (failed_polls > 0) {
        std::fprintf(stderr, "%d polls failed\n", failed_polls);
        return 1;
    }
    return 0;
}
