// The traffic log: stamped lines, what it ignores, clearing and saving.
#include <QFileDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QtTest>
#include <ctime>

#include "ui/log_line.h"
#include "ui/modbus_logger.h"
#include "window_support.h"

#ifdef _WIN32
#include "system_text.h"
#endif

using namespace korvane;

namespace {

// A saved log has the system's line ends: CR LF on Windows, where editors
// such as Notepad expect them.
#ifdef _WIN32
const QString line_end = "\r\n";
// ERROR_PATH_NOT_FOUND, in the system's words.
const QString missing_folder = QString::fromStdString(test::system_text(3));
#else
const QString line_end = "\n";
const QString missing_folder = "No such file or directory";
#endif

std::chrono::system_clock::time_point local_time(int h, int m, int s, long micros) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t)) +
           std::chrono::microseconds(micros);
}

const QRegularExpression line_pattern(
    R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] (TX|RX): [0-9A-F]{2}( [0-9A-F]{2})*$)");

QPushButton* button(ModbusMasterApp& w, const QString& text) {
    for (auto* b : w.findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

}  // namespace

class TestTrafficLog : public QObject {
    Q_OBJECT
    std::unique_ptr<ModbusMasterApp> window_;
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        test::isolate_settings();
        test::set_ports({});
    }
    void init() {
        window_ = std::make_unique<ModbusMasterApp>();
        window_->show();
    }
    void cleanup() { window_.reset(); }

    void timestamp_data() {
        QTest::addColumn<int>("second");
        QTest::addColumn<int>("micros");
        QTest::addColumn<QString>("stamp");
        QTest::newRow("345999 us is .345") << 12 << 345999 << "2026-01-02 13:45:12.345";
        QTest::newRow("59.9995 s stays .999") << 59 << 999500 << "2026-01-02 13:45:59.999";
        QTest::newRow("5 ms") << 5 << 5000 << "2026-01-02 13:45:05.005";
        QTest::newRow("999 us is .000") << 0 << 999 << "2026-01-02 13:45:00.000";
    }
    void timestamp() {
        QFETCH(int, second);
        QFETCH(int, micros);
        QFETCH(QString, stamp);
        QCOMPARE(format_log_timestamp(local_time(13, 45, second, micros)), stamp);
        QCOMPARE(format_log_line(stamp, "TX", "01 03 00 00 00 0A C5 CD"),
                 "[" + stamp + "] TX: 01 03 00 00 00 0A C5 CD");
    }

    void directions_data() {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("TX") << "TX" << true;
        QTest::newRow("RX") << "RX" << true;
        QTest::newRow("INFO") << "INFO" << false;
        QTest::newRow("ERROR") << "ERROR" << false;
        QTest::newRow("tx") << "tx" << false;
        QTest::newRow("empty") << "" << false;
    }
    void directions() {
        QFETCH(QString, direction);
        QFETCH(bool, recorded);
        QTextEdit* view = test::ui(*window_).text_log;
        test::ui(*window_).tabs->setCurrentIndex(1);
        for (int i = 0; i < 200; ++i)
            test::WindowProbe::logger(*window_)->log_traffic("RX", "00 11 22 33");
        QScrollBar* bar = view->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        bar->setValue(0);  // the user scrolled up
        const QString before = view->toPlainText();
        test::WindowProbe::logger(*window_)->log_traffic(direction, "AB CD");
        if (recorded) {
            const QString last = view->toPlainText().split('\n').last();
            QVERIFY2(line_pattern.match(last).hasMatch(), qPrintable(last));
            QVERIFY(last.endsWith("] " + direction + ": AB CD"));
            QCOMPARE(bar->value(), bar->maximum());
        } else {
            QCOMPARE(view->toPlainText(), before);
            QCOMPARE(bar->value(), 0);
        }
    }

    void first_line_after_clear() {
        test::WindowProbe::logger(*window_)->log_traffic("TX", "01");
        test::WindowProbe::logger(*window_)->log_traffic("RX", "02");
        button(*window_, "Clear Log")->click();
        QVERIFY(test::ui(*window_).text_log->toPlainText().isEmpty());
        test::WindowProbe::logger(*window_)->log_traffic("TX", "03");
        const QString text = test::ui(*window_).text_log->toPlainText();
        QVERIFY(text.startsWith("["));
        QCOMPARE(text.count('\n'), 0);
        QVERIFY(text.endsWith("] TX: 03"));
    }

    void save_data() {
        QTest::addColumn<int>("lines");
        QTest::newRow("empty log") << 0;
        QTest::newRow("one line") << 1;
        QTest::newRow("three lines") << 3;
    }
    void save() {
        QFETCH(int, lines);
        for (int i = 0; i < lines; ++i)
            test::WindowProbe::logger(*window_)->log_traffic(i % 2 ? "RX" : "TX",
                                                             QString("0%1").arg(i));
        const QString path = dir_.filePath(QString("log-%1.txt").arg(lines));
        // An existing file is replaced whole.
        {
            QFile old(path);
            old.open(QIODevice::WriteOnly);
            old.write(QByteArray(4096, 'x'));
        }
        QString title, text;
        test::on_next_file_dialog(path);
        test::on_next_message_box(
            [&](QMessageBox* box) {
                title = box->windowTitle();
                text = box->text();
            },
            QMessageBox::Ok);
        button(*window_, "Save Log to File")->click();
        QCOMPARE(title, QString("Success"));
        QCOMPARE(text, QString("Log saved successfully!"));
        const QString content = QString::fromLatin1(read_file(path));
        QCOMPARE(content, test::ui(*window_).text_log->toPlainText().replace('\n', line_end));
        QCOMPARE(int(content.count(line_end)), qMax(0, lines - 1));
        QCOMPARE(content.count('\n'), content.count(line_end));  // no bare LF on Windows
        QVERIFY(!content.endsWith('\n'));
        if (lines > 0)
            QVERIFY(content.startsWith("["));
        const QStringList saved = content.isEmpty() ? QStringList{} : content.split(line_end);
        QCOMPARE(saved.size(), lines);
        for (const QString& line : saved)
            QVERIFY2(line_pattern.match(line).hasMatch(), qPrintable(line));
    }

    void save_cancelled_does_nothing() {
        test::WindowProbe::logger(*window_)->log_traffic("TX", "01");
        const QStringList before = QDir(dir_.path()).entryList(QDir::Files);
        test::MessageBoxWatch boxes;
        test::on_next_file_dialog(QString());
        button(*window_, "Save Log to File")->click();
        QTest::qWait(200);  // a box shown a little later would be counted too
        QCOMPARE(boxes.seen, 0);
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files), before);
    }

    void save_failure_keeps_log() {
        test::WindowProbe::logger(*window_)->log_traffic("TX", "01 02");
        const QString before = test::ui(*window_).text_log->toPlainText();
        QString title, text;
        test::on_next_file_dialog(dir_.filePath("missing-folder/log.txt"));
        test::on_next_message_box(
            [&](QMessageBox* box) {
                title = box->windowTitle();
                text = box->text();
            },
            QMessageBox::Ok);
        button(*window_, "Save Log to File")->click();
        QCOMPARE(title, QString("Error"));
        QCOMPARE(text, "Error saving file: " + missing_folder);
        QCOMPARE(test::ui(*window_).text_log->toPlainText(), before);
    }
};

QTEST_MAIN(TestTrafficLog)
#include "tst_traffic_log.moc"
