// The chart and the recording through the real window, against the libmodbus
// slave (holding[i] = 7 i): the lines of the rows selected, a gap after a
// silent slave, a new chart for another block, and the recording's file
// against the slave's values, with a header block after a change of
// Register, to a folder that cannot be written, and to a full disk; the
// memory after a long run at Scan 10 ms; Float64 values at the ends of a
// double, NaN and Infinity, from a slave that serves them.
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "link/link_runner.h"
#include "peers.h"
#include "responder.h"
#include "ui/chart_panel.h"
#include "ui/chart_view.h"
#include "ui/poll_sample.h"
#include "window_steps.h"

using namespace korvane;

namespace {

QStringList names_of(const ChartView& view) {
    QStringList names;
    for (const ChartView::Line& line : view.lines())
        names << line.name;
    return names;
}

// The file's lines, without their CR LF.
QStringList lines_of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    QStringList lines = text.split("\r\n");
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

}  // namespace

class TestChartWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<test::LibmodbusSlave> slave_;
    std::unique_ptr<ModbusMasterApp> window_;

    ChartPanel& panel() { return *test::control<ChartPanel>(*window_, "chart_panel"); }
    ChartView& view() { return *test::control<ChartView>(*window_, "chart_view"); }
    LinkRunner& runner() { return *test::control<LinkRunner>(*window_, "link_runner"); }

    void connect_tcp(int port) { test::connect_tcp(*window_, port); }
    void poll_once() { test::poll_once(*window_); }
    void set_block(int first, int qty) {
        test::ui(*window_).spin_reg_start->setValue(first);
        test::ui(*window_).spin_qty->setValue(qty);
    }
    void record_to(const QString& path) {
        test::on_next_file_dialog(path);
        test::control<QPushButton>(*window_, "btn_record")->click();
    }

private slots:
    void initTestCase() {
        test::isolate_settings();
        test::set_ports({});
        slave_ = test::LibmodbusSlave::tcp();
        QVERIFY(slave_->ok());
    }
    void init() {
        window_ = std::make_unique<ModbusMasterApp>();
        window_->show();
    }
    void cleanup() { window_.reset(); }

    // The rows selected in the table are the lines; with none, the first
    // eight values, each named by its address; a value of two registers is
    // one line, chosen by either of its rows.
    void lines_of_the_rows_selected() {
        connect_tcp(slave_->port());
        set_block(0, 12);
        poll_once();
        QCOMPARE(names_of(view()), (QStringList{"0", "1", "2", "3", "4", "5", "6", "7"}));
        QTableWidget* table = test::ui(*window_).table;
        table->clearSelection();
        table->item(2, 0)->setSelected(true);
        table->item(5, 1)->setSelected(true);
        QCOMPARE(names_of(view()), (QStringList{"2", "5"}));
        // Another Register: the rows stay highlighted, and the chart draws
        // what they show now.
        set_block(20, 12);
        poll_once();
        QCOMPARE(names_of(view()), (QStringList{"22", "25"}));
        QCOMPARE(view().legend_text(0), QString("22  154"));
        set_block(0, 12);
        poll_once();
        table->clearSelection();
        QCOMPARE(view().lines().size(), std::size_t(8));

        test::ui(*window_).combo_format->setCurrentText("Float32");
        poll_once();
        QCOMPARE(names_of(view()), (QStringList{"0", "2", "4", "6", "8", "10"}));
        table->item(3, 0)->setSelected(true);  // the second register of the value at 2
        QCOMPARE(names_of(view()), QStringList{"2"});
        // The legend reads a value as the table shows it.
        QCOMPARE(panel().history().series_count(), std::size_t(6));
        QVERIFY(panel().history().latest(1).has_value());
    }

    // A 64-bit integer past 2^53 reads in the legend as the table shows it,
    // not as the double the chart draws; a wall clock set back starts a new
    // chart instead of dropping every poll until it catches up.
    void legend_exact_and_clock_set_back() {
        PollSample sample;
        sample.slave_id = 1;
        sample.start_addr = 64;
        sample.qty = 4;
        sample.cmd_idx = 0;
        sample.format = values::Format::int64;
        sample.addresses = {64};
        sample.texts = {"72623859790382856"};
        sample.numbers = {72623859790382856.0};
        sample.time = 1'800'000'000'000;
        panel().take(sample);
        QCOMPARE(view().legend_text(0), QString("64  72623859790382856"));
        sample.time += 1000;
        panel().take(sample);
        const values::WallMs first = panel().history().first_time();
        QCOMPARE(first, sample.time - 1000);

        sample.time -= 3'600'000;  // an hour back
        sample.texts = {"9223372036854775807"};
        sample.numbers = {9223372036854775807.0};
        panel().take(sample);
        QCOMPARE(panel().history().first_time(), sample.time);
        QCOMPARE(panel().history().last_time(), sample.time);
        QCOMPARE(view().legend_text(0), QString("64  9223372036854775807"));
        // A failed poll keeps the last value's text.
        sample.failed = true;
        sample.texts = {QString()};
        sample.numbers = {std::nullopt};
        sample.time += 1000;
        panel().take(sample);
        QCOMPARE(view().legend_text(0), QString("64  9223372036854775807"));
    }

    // A poll of another block starts a new chart; Disconnect and Connect keep
    // it; Clear empties it.
    void what_a_chart_keeps() {
        connect_tcp(slave_->port());
        set_block(0, 2);
        poll_once();
        poll_once();
        const values::ValueHistory& history = panel().history();
        QCOMPARE(history.latest(1), std::optional<double>(7));
        const values::WallMs first = history.first_time();
        test::ui(*window_).btn_disconnect->click();
        connect_tcp(slave_->port());
        poll_once();
        QCOMPARE(history.first_time(), first);
        set_block(10, 2);
        poll_once();
        QVERIFY(history.first_time() > first);
        QCOMPARE(history.latest(0), std::optional<double>(70));
        test::control<QPushButton>(*window_, "btn_clear_chart")->click();
        QVERIFY(history.empty());
    }

    // The memory after a long run at Scan 10 ms, Qty 125: the window polls
    // the slave for real, then its chart is fed the rest of the run as those
    // polls' samples in simulated time (no test waits a day). The run goes
    // past the point where every resolution the chart keeps is full, so what
    // it holds then is the most it ever holds; it stays within the budget and
    // the first real poll is still drawn.
    void memory_after_a_long_run() {
        connect_tcp(slave_->port());
        set_block(0, 125);
        test::ui(*window_).combo_format->setCurrentText("Unsigned");
        test::ui(*window_).spin_scan->setValue(10);
        test::ui(*window_).btn_start_poll->click();
        const values::ValueHistory& history = panel().history();
        QTRY_VERIFY_WITH_TIMEOUT(history.last_time() - history.first_time() >= 1000, 20000);
        test::ui(*window_).btn_stop_poll->click();
        QTRY_VERIFY(!runner().poll_running());
        QTest::qWait(50);  // the last poll's result delivered
        QCOMPARE(history.series_count(), std::size_t(125));
        QCOMPARE(history.latest(124), std::optional<double>(7 * 124));
        const values::WallMs first = history.first_time();

        PollSample sample;  // the window's own polls' key: the same chart
        sample.slave_id = test::ui(*window_).spin_slave->value();
        sample.start_addr = 0;
        sample.qty = 125;
        sample.cmd_idx = test::ui(*window_).combo_command->currentIndex();
        for (int a = 0; a < 125; ++a) {
            sample.addresses.push_back(a);
            sample.texts.push_back(QString::number(7 * a));
            sample.numbers.push_back(7 * a);
        }
        values::WallMs t = history.last_time();
        const auto poll_at = [&](int i) {
            sample.numbers[i % 125] = double(i % 1000);
            sample.time = t;
            panel().take(sample);
        };
        // Four minutes of polls every 10 ms fill what is kept as it came;
        // then a poll a minute fills each coarser resolution in turn (one
        // bucket a poll), for 20 days.
        const int fine = 4 * 60 * 100;
        const int coarse = 20 * 24 * 60;
        std::size_t most = 0;
        std::size_t at_three_quarters = 0;
        for (int i = 0; i < fine + coarse; ++i) {
            t += i < fine ? 10 : 60'000;
            poll_at(i);
            if (i % 16 == 0)
                most = std::max(most, history.bytes_used());
            if (i == fine + coarse * 3 / 4)
                at_three_quarters = history.bytes_used();
        }
        most = std::max(most, history.bytes_used());
        QVERIFY2(most <= values::ValueHistory::default_budget_bytes,
                 qPrintable(QString("%1 bytes").arg(most)));
        QVERIFY(most < 64'000'000);
        QCOMPARE(history.bytes_used(), at_three_quarters);
        QCOMPARE(history.first_time(), first);
        QVERIFY(history.columns(124, first, first + 1000, 1)[0].has_value);
    }

    // Float64 over arbitrary registers: 7FE1 CCF3 85EB C8A0 and FFE1 CCF3
    // 85EB C8A0 are about 1e308 and -1e308. The chart draws each line where
    // the axis says (not both at the bottom), the axis reads as numbers, and
    // the legend as the table; then NaN and Infinity are marked, and named.
    void float64_at_the_ends_of_a_double() {
        const std::vector<std::uint8_t> extremes = {0x7F, 0xE1, 0xCC, 0xF3, 0x85, 0xEB, 0xC8, 0xA0,
                                                    0xFF, 0xE1, 0xCC, 0xF3, 0x85, 0xEB, 0xC8, 0xA0};
        const std::vector<std::uint8_t> not_numbers = {0x7F, 0xF8, 0, 0, 0, 0, 0, 0,
                                                       0x7F, 0xF0, 0, 0, 0, 0, 0, 0};
        test::TcpResponder responder([&](int index, const test::Bytes& request) {
            // Function 3, 16 bytes, the registers.
            const auto& registers = index == 2 ? not_numbers : extremes;
            test::Bytes pdu(2 + registers.size());
            pdu[0] = 0x03;
            pdu[1] = std::uint8_t(registers.size());
            std::copy(registers.begin(), registers.end(), pdu.begin() + 2);
            return test::Reply{
                {test::Chunk{0, test::mbap(test::transaction_id_of(request), 1, pdu)}}};
        });
        connect_tcp(responder.port());
        set_block(0, 8);
        test::ui(*window_).combo_format->setCurrentText("Float64");
        poll_once();
        poll_once();
        QCOMPARE(test::ui(*window_).status->currentMessage(), QString("Polling OK"));
        QCOMPARE(names_of(view()), (QStringList{"0", "4"}));
        QTableWidget* table = test::ui(*window_).table;
        const QString high = table->item(0, 1)->text();
        const QString low = table->item(4, 1)->text();
        QVERIFY2(high.endsWith("e+308") && low.startsWith("-") && low.endsWith("e+308"),
                 qPrintable(high + " " + low));
        QCOMPARE(view().legend_text(0), "0  " + high);
        QCOMPARE(view().legend_text(1), "4  " + low);

        // The Chart tab shown, laid out at its size in the window.
        test::ui(*window_).tabs->setCurrentWidget(&panel());
        QTRY_VERIFY(view().isVisible() && view().width() > 300);
        const QStringList labels = view().value_labels();
        QVERIFY2(labels.size() >= 3, qPrintable(labels.join(' ')));
        for (const QString& label : labels) {
            bool ok = false;
            label.toDouble(&ok);
            QVERIFY2(ok, qPrintable(labels.join(' ')));
        }
        const QRect plot = view().plot_rect();
        const double high_value = *panel().history().latest(0);
        const double low_value = *panel().history().latest(1);
        const int y_high = view().y_of(high_value);
        const int y_low = view().y_of(low_value);
        QVERIFY2(y_high >= plot.top() && y_high < plot.top() + plot.height() / 4,
                 qPrintable(QString::number(y_high)));
        QVERIFY2(y_low <= plot.bottom() && y_low > plot.bottom() - plot.height() / 4,
                 qPrintable(QString::number(y_low)));
        QImage image = view().grab().toImage();
        const int x = view().x_of(panel().history().last_time());
        QCOMPARE(image.pixelColor(x, y_high).rgb(), ChartView::line_color(0).rgb());
        QCOMPARE(image.pixelColor(x, y_low).rgb(), ChartView::line_color(1).rgb());

        // NaN and Infinity: named in the legend as in the table, marked on
        // the chart, and out of the axis, which stays as it was.
        poll_once();
        QCOMPARE(table->item(0, 1)->text(), QString("NaN"));
        QCOMPARE(table->item(4, 1)->text(), QString("Infinity"));
        QCOMPARE(view().legend_text(0), QString("0  NaN"));
        QCOMPARE(view().legend_text(1), QString("4  Infinity"));
        QCOMPARE(view().marks_note(), QString("Not drawn: NaN (dashed), Infinity (top)"));
        QCOMPARE(view().value_labels(), labels);
        image = view().grab().toImage();
        const int x_marked = view().x_of(panel().history().last_time());
        QCOMPARE(image.pixelColor(x_marked, plot.top()).rgb(), ChartView::line_color(1).rgb());
        QVERIFY(image.pixelColor(x_marked, plot.bottom()).rgb() != ChartView::gap_color().rgb());
    }

    // A slave that goes silent: the failed polls leave a gap, marked on the chart.
    void a_gap_after_a_silent_slave() {
        std::atomic<int> answered{0};
        test::TcpResponder responder([&answered](int index, const test::Bytes& request) {
            if (index >= 2)
                return test::Reply{};
            ++answered;
            return test::Reply{
                {test::Chunk{0, test::mbap(test::transaction_id_of(request), 1,
                                           {0x03, 0x02, 0x00, std::uint8_t(10 + index)})}}};
        });
        test::ui(*window_).spin_timeout->setValue(200);
        connect_tcp(responder.port());
        set_block(0, 1);
        poll_once();
        poll_once();
        poll_once();
        QVERIFY(test::ui(*window_).status->currentMessage().startsWith("Error/Timeout"));
        const values::ValueHistory& history = panel().history();
        QCOMPARE(history.gaps(history.first_time(), history.last_time() + 1).size(),
                 std::size_t(1));
        QCOMPARE(history.latest(0), std::optional<double>(11));
        // Its place is marked on the chart.
        view().resize(600, 300);
        const QImage image = view().grab().toImage();
        bool marked = false;
        const QRect plot = view().plot_rect();
        for (int x = plot.left(); x <= plot.right() && !marked; ++x)
            marked = image.pixelColor(x, plot.bottom()).rgb() == ChartView::gap_color().rgb();
        QVERIFY(marked);
    }

    // Each poll a line, as the table shows its values; a new header block
    // after a change of Register; a failed poll's line holds its status text.
    void recording_lines() {
        QTemporaryDir dir;
        const QString path = dir.filePath("polls.csv");
        connect_tcp(slave_->port());
        set_block(0, 3);
        record_to(path);
        QTRY_COMPARE(test::control<QPushButton>(*window_, "btn_record")->text(),
                     QString("Stop Recording"));
        QLabel* label = test::control<QLabel>(*window_, "lbl_recording");
        QVERIFY(label->isVisible());
        poll_once();
        poll_once();
        set_block(5, 3);
        poll_once();
        set_block(124, 2);  // 125 is past the map: exception 2
        poll_once();
        // Three header blocks and four polls, as the file's own thread has written them.
        QTRY_VERIFY2(label->text().endsWith(": 7 lines"), qPrintable(label->text()));
        QVERIFY(label->text().startsWith("Recording to polls.csv"));
        test::control<QPushButton>(*window_, "btn_record")->click();
        QVERIFY(!label->isVisible());
        QCOMPARE(test::ui(*window_).status->currentMessage(),
                 QString("Recording stopped: 7 lines in polls.csv"));

        const QStringList lines = lines_of(path);
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines[0], QString("time,slave,0,1,2,status"));
        // 2026-12-17T21:52:04.123+01:00
        const QRegularExpression stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d),)");
        QVERIFY2(stamp.match(lines[1]).hasMatch(), qPrintable(lines[1]));
        QVERIFY2(lines[1].endsWith(",1,0,7,14,"), qPrintable(lines[1]));
        QVERIFY(lines[2].endsWith(",1,0,7,14,"));
        QCOMPARE(lines[3], QString("time,slave,5,6,7,status"));
        QVERIFY(lines[4].endsWith(",1,35,42,49,"));
        QCOMPARE(lines[5], QString("time,slave,124,125,status"));
        QVERIFY2(lines[6].endsWith(",1,,,Error/Timeout on Slave 1: Modbus exception 2 (Illegal "
                                   "Data Address)"),
                 qPrintable(lines[6]));
    }

    // A folder that cannot be written: nothing records, and the status says why.
    void recording_to_a_folder_that_cannot_be_written() {
        QTemporaryDir dir;
        const QString path = dir.filePath("missing/polls.csv");
        record_to(path);
        QTRY_VERIFY(test::ui(*window_).status->currentMessage().startsWith("Cannot record to "));
        QVERIFY2(test::ui(*window_).status->currentMessage().endsWith("No such file or directory"),
                 qPrintable(test::ui(*window_).status->currentMessage()));
        QCOMPARE(test::control<QPushButton>(*window_, "btn_record")->text(), QString("Record..."));
        // The reason stays beside the poll texts, which replace the status.
        connect_tcp(slave_->port());
        poll_once();
        QCOMPARE(test::ui(*window_).status->currentMessage(), QString("Polling OK"));
        QLabel* label = test::control<QLabel>(*window_, "lbl_recording");
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), QString("Cannot record to polls.csv: No such file or directory"));
    }

    // A full disk ends the recording, and the status says why.
    void recording_to_a_full_disk() {
#ifdef _WIN32
        QSKIP("Windows has no full device to write to");
#else
        connect_tcp(slave_->port());
        set_block(0, 2);
        record_to("/dev/full");
        QTRY_COMPARE(test::control<QPushButton>(*window_, "btn_record")->text(),
                     QString("Stop Recording"));
        poll_once();
        QTRY_COMPARE(test::ui(*window_).status->currentMessage(),
                     QString("Recording stopped: No space left on device"));
        QCOMPARE(test::control<QPushButton>(*window_, "btn_record")->text(), QString("Record..."));
        // Polling goes on; the reason stays beside its texts.
        poll_once();
        QCOMPARE(test::ui(*window_).status->currentMessage(), QString("Polling OK"));
        QLabel* label = test::control<QLabel>(*window_, "lbl_recording");
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), QString("Recording stopped: No space left on device"));
#endif
    }
};

QTEST_MAIN(TestChartWindow)
#include "tst_chart_window.moc"
