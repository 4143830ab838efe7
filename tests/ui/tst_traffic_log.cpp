// The traffic log: stamped lines, what it ignores, clearing and saving; a view
// that follows only from its end, Pause and Keep; failed requests marked; the
// tap's budget, and a peer that streams.
#include <QClipboard>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHelpEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolTip>
#include <QWheelEvent>
#include <QtTest>
#include <ctime>
#include <thread>

#include "link/traffic_feed.h"
#include "peers.h"
#include "responder.h"
#include "ui/log_line.h"
#include "ui/log_view.h"
#include "ui/modbus_logger.h"
#include "window_steps.h"
#include "window_support.h"

#ifdef _WIN32
#include "system_text.h"
#endif

using namespace korvane;
using namespace std::chrono_literals;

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
const QRegularExpression not_shown_pattern(
    R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \.\.\. [0-9,]+ bytes? in [0-9,]+ chunks? not shown$)");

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

// Line `n` of a test: an RX line whose two bytes are its number.
std::string numbered(int n) {
    return QString("%1 %2")
        .arg(n >> 8, 2, 16, QChar('0'))
        .arg(n & 0xFF, 2, 16, QChar('0'))
        .toUpper()
        .toStdString();
}

// Lines from..from+count-1, in one batch as the feed gives them.
void add_lines(ModbusMasterApp& w, int from, int count) {
    std::vector<TapLine> lines;
    for (int n = from; n < from + count; ++n)
        lines.push_back(TapLine{"RX", numbered(n), std::chrono::system_clock::now()});
    test::WindowProbe::logger(w)->append(lines);
}

QString text_of_line(LogView* view, int number) {
    return QString::fromLatin1(view->lines().at(number).text);
}

// The number that add_lines gave the line at the top of the view.
int top_line(LogView* view) {
    return text_of_line(view, view->line_at(QPoint(4, 4))).right(5).remove(' ').toInt(nullptr, 16);
}

QString last_line(LogView* view) {
    return text_of_line(view, int(view->lines().size()) - 1);
}

// The colour that the view shows behind line `number` (in view), at its
// right end, where no text is.
QColor shown_behind(LogView* view, int number) {
    const QRect row = view->line_rect(number);
    return view->viewport()->grab().toImage().pixelColor(row.right() - 2, row.center().y());
}

// Turns of the mouse wheel over the view: up for > 0, down for < 0.
void wheel(LogView* view, int turns) {
    for (int i = 0; i < std::abs(turns); ++i) {
        const QPointF at(view->viewport()->width() / 2.0, view->viewport()->height() / 2.0);
        QWheelEvent event(at, view->viewport()->mapToGlobal(at), QPoint(),
                          QPoint(0, turns > 0 ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &event);
    }
}

bool at_end(LogView* view) {
    return view->verticalScrollBar()->value() == view->verticalScrollBar()->maximum();
}

// The tool tip that the view shows at this point, or nothing.
QString tip_at(LogView* view, const QPoint& at) {
    QToolTip::hideText();  // it fades
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000))
        return "(a tool tip that stays)";
    QHelpEvent event(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// ... over the middle of line `number`, scrolled to it (as a user drags the
// bar) if need be.
QString tip_over(LogView* view, int number) {
    if (!view->viewport()->rect().contains(view->line_rect(number).center()))
        view->verticalScrollBar()->setSliderPosition(number);
    return tip_at(view, view->line_rect(number).center());
}

// The process's resident memory, where the system says it, in kB.
long resident_kb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers keep freed memory back for their checks.
constexpr bool memory_is_the_programs = false;
#else
constexpr bool memory_is_the_programs = true;
#endif

// A click as the window system hands it over: posted behind whatever the
// event loop still has to do. How long until the button acted.
qint64 posted_click_ms(QAbstractButton* target) {
    QElapsedTimer clock;
    qint64 acted = -1;
    const QMetaObject::Connection done = QObject::connect(
        target, &QAbstractButton::clicked, target, [&acted, &clock] { acted = clock.elapsed(); });
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    const QPointF global = target->mapToGlobal(at);
    clock.start();
    QCoreApplication::postEvent(
        target, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        target, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier));
    const bool clicked = QTest::qWaitFor([&acted] { return acted >= 0; }, 30000);
    QObject::disconnect(done);
    return clicked ? acted : 30000;
}

}  // namespace

class TestTrafficLog : public QObject {
    Q_OBJECT
    std::unique_ptr<ModbusMasterApp> window_;
    QTemporaryDir dir_;

    LogView* view() { return test::ui(*window_).text_log; }
    ModbusLogger* logger() { return test::WindowProbe::logger(*window_); }
    void show_log() {
        test::ui(*window_).tabs->setCurrentIndex(1);
        QTRY_VERIFY(view()->isVisible());
    }
    // Saves the log to `path`; the message box's title.
    QString save_to(const QString& path) {
        QString title;
        test::on_next_file_dialog(path);
        test::on_next_message_box([&](QMessageBox* box) { title = box->windowTitle(); },
                                  QMessageBox::Ok);
        button(*window_, "Save Log to File")->click();
        return title;
    }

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
        // The same for a line after others, in the same second and in another.
        LogStamper stamper;
        QByteArray lines;
        stamper.append_to(lines, local_time(13, 45, second, 0));
        lines += '|';
        stamper.append_to(lines, local_time(13, 45, second, micros));
        lines += '|';
        stamper.append_to(lines, local_time(13, 46, second, micros));
        QCOMPARE(QString::fromLatin1(lines),
                 format_log_timestamp(local_time(13, 45, second, 0)) + "|" + stamp + "|" +
                     format_log_timestamp(local_time(13, 46, second, micros)));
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
        for (int i = 0; i < 20; ++i)
            logger()->log_traffic("RX", "00 11 22 33");
        const QString before = view()->plain_text();
        logger()->log_traffic(direction, "AB CD");
        if (recorded) {
            const QString last = view()->plain_text().split('\n').last();
            QVERIFY2(line_pattern.match(last).hasMatch(), qPrintable(last));
            QVERIFY(last.endsWith("] " + direction + ": AB CD"));
        } else {
            QCOMPARE(view()->plain_text(), before);
        }
    }

    void first_line_after_clear() {
        logger()->log_traffic("TX", "01");
        logger()->log_traffic("RX", "02");
        button(*window_, "Clear Log")->click();
        QVERIFY(view()->plain_text().isEmpty());
        logger()->log_traffic("TX", "03");
        const QString text = view()->plain_text();
        QVERIFY(text.startsWith("["));
        QCOMPARE(text.count('\n'), 0);
        QVERIFY(text.endsWith("] TX: 03"));
    }

    // The view follows new lines while it is at the end. Scrolled up, it
    // stays on the lines in view, and says how many came below them.
    void follows_only_from_the_end() {
        show_log();
        add_lines(*window_, 0, 300);
        QVERIFY(at_end(view()));
        // 15 turns of the wheel upwards, as a user who wants to read.
        wheel(view(), 15);
        QVERIFY(!at_end(view()));
        const int top = top_line(view());
        const int value = view()->verticalScrollBar()->value();
        // New lines through the tap, a batch at a time, as a poll makes them.
        const LogCallback tap = test::WindowProbe::tap(*window_);
        for (int batch = 0; batch < 5; ++batch) {
            for (int n = 0; n < 10; ++n)
                tap("RX", numbered(300 + batch * 10 + n));
            QTRY_COMPARE(int(view()->lines().size()), 310 + batch * 10);
            QCOMPARE(top_line(view()), top);
            QCOMPARE(view()->verticalScrollBar()->value(), value);
        }
        QVERIFY(test::ui(*window_).lbl_log_new->isVisible());
        QCOMPARE(test::ui(*window_).lbl_log_new->text(), QString("50 new lines"));
        QVERIFY(test::ui(*window_).btn_log_end->isVisible());
        // The button goes to the end and follows from there.
        test::ui(*window_).btn_log_end->click();
        QVERIFY(at_end(view()));
        QVERIFY(!test::ui(*window_).lbl_log_new->isVisible());
        QVERIFY(!test::ui(*window_).btn_log_end->isVisible());
        add_lines(*window_, 350, 5);
        QVERIFY(at_end(view()));
        // Scrolled up a little and back down with the wheel: following again.
        wheel(view(), 2);
        add_lines(*window_, 355, 1);
        QVERIFY(!at_end(view()));
        QCOMPARE(test::ui(*window_).lbl_log_new->text(), QString("1 new line"));
        wheel(view(), -20);
        QVERIFY(at_end(view()));
        QVERIFY(!test::ui(*window_).lbl_log_new->isVisible());
        add_lines(*window_, 356, 3);
        QVERIFY(at_end(view()));
    }

    // Pause keeps the view where it is while lines are still taken.
    void pause_keeps_the_view_still() {
        show_log();
        add_lines(*window_, 0, 300);
        QVERIFY(at_end(view()));
        QTest::mouseClick(test::ui(*window_).check_log_pause, Qt::LeftButton);
        QVERIFY(test::ui(*window_).check_log_pause->isChecked());
        const int top = top_line(view());
        const int value = view()->verticalScrollBar()->value();
        add_lines(*window_, 300, 100);
        QCOMPARE(int(view()->lines().size()), 400);
        QCOMPARE(top_line(view()), top);
        QCOMPARE(view()->verticalScrollBar()->value(), value);
        QCOMPARE(test::ui(*window_).lbl_log_new->text(), QString("100 new lines"));
        // Unpaused, it goes on from the end.
        QTest::mouseClick(test::ui(*window_).check_log_pause, Qt::LeftButton);
        QVERIFY(!test::ui(*window_).check_log_pause->isChecked());
        QVERIFY(at_end(view()));
        QVERIFY(!test::ui(*window_).lbl_log_new->isVisible());
        // Go to End ends a pause too.
        QTest::mouseClick(test::ui(*window_).check_log_pause, Qt::LeftButton);
        add_lines(*window_, 400, 10);
        QVERIFY(!at_end(view()));
        test::ui(*window_).btn_log_end->click();
        QVERIFY(!test::ui(*window_).check_log_pause->isChecked());
        QVERIFY(at_end(view()));
        add_lines(*window_, 410, 10);
        QVERIFY(at_end(view()));
    }

    // Keep: the oldest lines go first, the log says how many; a view scrolled
    // up stays on its lines while older ones go.
    void keep_drops_the_oldest() {
        show_log();
        test::ui(*window_).spin_log_keep->setValue(1000);
        QVERIFY(!test::ui(*window_).lbl_log_dropped->isVisible());
        add_lines(*window_, 0, 1500);
        QCOMPARE(int(view()->lines().size()), 1000);
        QVERIFY(text_of_line(view(), 0).endsWith("RX: " + QString::fromStdString(numbered(500))));
        QVERIFY(text_of_line(view(), 999).endsWith(QString::fromStdString(numbered(1499))));
        QVERIFY(test::ui(*window_).lbl_log_dropped->isVisible());
        QCOMPARE(test::ui(*window_).lbl_log_dropped->text(), QString("500 oldest lines dropped"));
        QVERIFY(at_end(view()));
        wheel(view(), 60);
        const int top = top_line(view());
        QVERIFY2(top > 700 && top < 1400, qPrintable(QString::number(top)));
        add_lines(*window_, 1500, 100);
        QCOMPARE(top_line(view()), top);
        QCOMPARE(int(view()->lines().size()), 1000);
        QCOMPARE(test::ui(*window_).lbl_log_dropped->text(), QString("600 oldest lines dropped"));
        // A smaller Keep drops at once; a larger one drops nothing more.
        test::ui(*window_).spin_log_keep->setValue(2000);
        add_lines(*window_, 1600, 500);
        QCOMPARE(int(view()->lines().size()), 1500);
        QCOMPARE(test::ui(*window_).lbl_log_dropped->text(), QString("600 oldest lines dropped"));
        test::ui(*window_).spin_log_keep->setValue(1000);
        QCOMPARE(int(view()->lines().size()), 1000);
        QCOMPARE(test::ui(*window_).lbl_log_dropped->text(), QString("1,100 oldest lines dropped"));
        button(*window_, "Clear Log")->click();
        QCOMPARE(int(view()->lines().size()), 0);
        QVERIFY(!test::ui(*window_).lbl_log_dropped->isVisible());
    }

    // Lines are selected with the mouse (Shift extends) and copied as text;
    // keys scroll as the wheel does, and leave the end.
    void select_copy_and_keys() {
        show_log();
        add_lines(*window_, 0, 300);
        QVERIFY(at_end(view()));
        QTest::keyClick(view(), Qt::Key_PageUp);
        QVERIFY(!at_end(view()));
        const int top = top_line(view());
        add_lines(*window_, 300, 5);
        QCOMPARE(top_line(view()), top);
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          view()->line_rect(top + 2).center());
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          view()->line_rect(top + 4).center());
        QStringList expected;
        for (int n = top + 2; n <= top + 4; ++n)
            expected << text_of_line(view(), n);
        QCOMPARE(view()->selected_text(), expected.join('\n'));
        QApplication::clipboard()->clear();
        QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), expected.join('\n'));
        // The selection stays on its lines while the oldest go.
        test::ui(*window_).spin_log_keep->setValue(1000);
        add_lines(*window_, 305, 900);
        QCOMPARE(view()->selected_text(), expected.join('\n'));
        QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(view()->selected_text(), view()->plain_text());
        QTest::keyClick(view(), Qt::Key_End);
        QVERIFY(at_end(view()));
        add_lines(*window_, 1205, 1);
        QVERIFY(at_end(view()));
    }

    // A mark stays with its line while the oldest go, and goes with its own.
    void marks_stay_with_their_lines() {
        show_log();
        test::ui(*window_).spin_log_keep->setValue(1000);
        const auto now = std::chrono::system_clock::now();
        add_lines(*window_, 0, 1);
        logger()->append({TapLine{"FAULT", "CRC mismatch", now}});
        add_lines(*window_, 1, 500);
        logger()->append({TapLine{"TIMEOUT", "no response within 1000 ms", now}});
        add_lines(*window_, 501, 499);
        QCOMPARE(int(view()->lines().size()), 1000);
        QCOMPARE(tip_over(view(), 0), QString("CRC mismatch"));
        QCOMPARE(tip_over(view(), 500), QString("no response within 1000 ms"));
        // Lines 0 to 499 go: line 500, with its mark, is the first.
        add_lines(*window_, 1000, 500);
        QVERIFY(text_of_line(view(), 0).endsWith(QString::fromStdString(numbered(500))));
        QCOMPARE(tip_over(view(), 0), QString("no response within 1000 ms"));
        const QColor plain = view()->palette().color(QPalette::Base);
        QCOMPARE(shown_behind(view(), 0), LogView::mark_colour(LineMark::timed_out));
        QCOMPARE(shown_behind(view(), 1), plain);
        QCOMPARE(tip_over(view(), 1), QString());
        // And when it goes, nothing takes its mark.
        add_lines(*window_, 1500, 1);
        QCOMPARE(tip_over(view(), 0), QString());
        QCOMPARE(shown_behind(view(), 0), plain);
    }

    // A Keep typed in counts once it is whole: 20,000 passes 2,000 on the way.
    void keep_typed_in() {
        show_log();
        add_lines(*window_, 0, 3000);
        QSpinBox* keep = test::ui(*window_).spin_log_keep;
        keep->setFocus();
        keep->selectAll();
        QTest::keyClicks(keep, "20000");
        QCOMPARE(int(view()->lines().size()), 3000);
        QTest::keyClick(keep, Qt::Key_Return);
        QCOMPARE(keep->value(), 20000);
        QCOMPARE(int(view()->lines().size()), 3000);
        QCOMPARE(view()->dropped(), 0);
        QCOMPARE(keep->text(), QString("20,000 lines"));
    }

    // Save Log to File writes the lines kept, in order, as they are shown.
    void save_what_is_kept() {
        test::ui(*window_).spin_log_keep->setValue(1000);
        add_lines(*window_, 0, 1200);
        const QString path = dir_.filePath("kept.txt");
        QCOMPARE(save_to(path), QString("Success"));
        const QStringList saved = QString::fromLatin1(read_file(path)).split(line_end);
        QCOMPARE(saved.size(), 1000);
        for (int i = 0; i < saved.size(); ++i) {
            QVERIFY2(line_pattern.match(saved[i]).hasMatch(), qPrintable(saved[i]));
            QVERIFY(saved[i].endsWith(QString::fromStdString(numbered(200 + i))));
        }
        QCOMPARE(saved.join('\n'), view()->plain_text());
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
            logger()->log_traffic(i % 2 ? "RX" : "TX", QString("0%1").arg(i));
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
        QCOMPARE(content, view()->plain_text().replace('\n', line_end));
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
        logger()->log_traffic("TX", "01");
        const QStringList before = QDir(dir_.path()).entryList(QDir::Files);
        test::MessageBoxWatch boxes;
        test::on_next_file_dialog(QString());
        button(*window_, "Save Log to File")->click();
        QTest::qWait(200);  // a box shown a little later would be counted too
        QCOMPARE(boxes.seen, 0);
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files), before);
    }

    void save_failure_keeps_log() {
        logger()->log_traffic("TX", "01 02");
        const QString before = view()->plain_text();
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
        QCOMPARE(view()->plain_text(), before);
    }

    // A failed request's last line is marked in its fault's colour, with the
    // fault as its tool tip: time-outs amber, exceptions blue, faults red.
    void failed_requests_marked_data() {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<int>("hue");  // -1: no mark
        QTest::newRow("answered") << "answers" << -1;
        QTest::newRow("time-out") << "silent" << 45;
        QTest::newRow("exception 2 from libmodbus") << "libmodbus" << 220;
        QTest::newRow("CRC fault over RTU over TCP") << "spoilt crc" << 0;
    }
    void failed_requests_marked() {
        QFETCH(QString, peer);
        QFETCH(int, hue);
        show_log();
        std::unique_ptr<test::Responder> responder;
        std::unique_ptr<test::LibmodbusSlave> slave;
        int port = 0;
        if (peer == "libmodbus") {
            slave = test::LibmodbusSlave::tcp();
            QVERIFY(slave->ok());
            port = slave->port();
            // Past the end of the slave's map.
            test::ui(*window_).spin_reg_start->setValue(120);
        } else {
            const bool rtu = peer == "spoilt crc";
            auto tcp = std::make_unique<test::TcpResponder>(
                [peer, rtu](int, const test::Bytes& request) {
                    if (peer == "silent")
                        return test::Reply{};
                    test::Bytes answer = test::answer_frame(rtu, request, {0x03, 0x02, 0x00, 0x2A});
                    if (peer == "spoilt crc")
                        answer.back() ^= 0xFF;
                    return test::Reply{{test::Chunk{0, answer}}};
                },
                false, rtu);
            port = tcp->port();
            responder = std::move(tcp);
            if (rtu) {
                test::ui(*window_).combo_protocol->setCurrentText("Modbus RTU over TCP");
                test::ui(*window_).line_ip->setText("127.0.0.1");
                test::ui(*window_).spin_tcp_port->setValue(port);
            }
        }
        test::ui(*window_).spin_timeout->setValue(300);
        test::ui(*window_).spin_qty->setValue(peer == "libmodbus" ? 10 : 1);
        if (peer == "spoilt crc") {
            test::ui(*window_).btn_connect->click();
            QVERIFY(test::WindowProbe::is_connected(*window_));
        } else {
            test::connect_tcp(*window_, port);
        }
        test::poll_once(*window_);
        const QString status = test::ui(*window_).status->currentMessage();
        QVERIFY2(!view()->lines().empty(), qPrintable(status));
        const int last = int(view()->lines().size()) - 1;
        const QString marked = last_line(view());
        const QColor plain = view()->palette().color(QPalette::Base);
        for (int i = 0; i < last; ++i) {
            QCOMPARE(shown_behind(view(), i), plain);
            QCOMPARE(tip_over(view(), i), QString());
        }
        if (hue < 0) {
            QCOMPARE(status, QString("Polling OK"));
            QCOMPARE(shown_behind(view(), last), plain);
            QCOMPARE(tip_over(view(), last), QString());
            return;
        }
        const QString prefix = "Error/Timeout on Slave 1: ";
        QVERIFY2(status.startsWith(prefix), qPrintable(status));
        const QString fault = status.mid(prefix.size());
        const QColor shown = shown_behind(view(), last);
        QVERIFY2(shown != plain, qPrintable(marked));
        const int shown_hue = shown.hsvHue();
        QVERIFY2(std::abs(shown_hue - hue) <= 15 || std::abs(shown_hue - hue) >= 345,
                 qPrintable(QString::number(shown_hue)));
        // The line itself stays as the wire had it; its tool tip says the fault.
        QVERIFY2(line_pattern.match(marked).hasMatch(), qPrintable(marked));
        QVERIFY(marked.contains(peer == "silent" ? "] TX: " : "] RX: "));
        QCOMPARE(tip_over(view(), last), fault);
        // Below the last line there is no line, and no tool tip.
        QCOMPARE(tip_at(view(), QPoint(4, view()->viewport()->height() - 2)), QString());
    }

    // More lines in a second than the budget: those past it are counted, and
    // one line says so once the second is over.
    void lines_past_the_budget_in_one_line() {
        show_log();
        const std::size_t budget = FeedBudget{}.lines;
        const std::size_t past = 1000;
        const LogCallback tap = test::WindowProbe::tap(*window_);
        QElapsedTimer clock;
        clock.start();
        std::thread worker([&] {
            for (std::size_t i = 0; i < budget + past; ++i)
                tap("RX", "AA");
        });
        worker.join();
        // All in one second of the budget (it took a few milliseconds here).
        QVERIFY2(clock.elapsed() < 900, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(view()->plain_text().contains("not shown"), 5000);
        QCOMPARE(int(view()->lines().size()), int(budget) + 1);
        QCOMPARE(view()->plain_text().count("] RX: AA"), int(budget));
        const QString last = last_line(view());
        QVERIFY2(not_shown_pattern.match(last).hasMatch(), qPrintable(last));
        QVERIFY(last.endsWith("] ... 1,000 bytes in 1,000 chunks not shown"));
        // Another second takes lines again.
        tap("RX", "BB");
        QTRY_VERIFY(last_line(view()).endsWith("] RX: BB"));
    }

    // A peer that streams bytes (RTU over TCP, 1 MB a second) while the
    // window polls it: clicks still act at once, and the memory stays bounded.
    void streaming_peer() {
        test::StreamingPeer peer(1'000'000);
        show_log();
        test::ui(*window_).spin_log_keep->setValue(2000);
        test::ui(*window_).combo_protocol->setCurrentText("Modbus RTU over TCP");
        test::ui(*window_).line_ip->setText("127.0.0.1");
        test::ui(*window_).spin_tcp_port->setValue(peer.port());
        test::ui(*window_).spin_scan->setValue(10);
        test::ui(*window_).btn_connect->click();
        QVERIFY(test::WindowProbe::is_connected(*window_));
        test::ui(*window_).btn_start_poll->click();
        QTest::qWait(1000);  // the stream and the log under way
        const long start_kb = resident_kb();
        QElapsedTimer clock;
        clock.start();
        const qint64 lines_before = int(view()->lines().size()) + view()->dropped();
        qint64 slowest = 0;
        int clicks = 0;
        while (clock.elapsed() < 5000) {
            slowest = std::max(slowest, posted_click_ms(test::ui(*window_).check_log_pause));
            ++clicks;
            QTest::qWait(100);
        }
        const double seconds = clock.elapsed() / 1000.0;
        const qint64 lines_taken = int(view()->lines().size()) + view()->dropped() - lines_before;
        const long end_kb = resident_kb();
        test::ui(*window_).btn_stop_poll->click();
        qInfo(
            "slowest click %lld ms of %d; %lld lines in %.1f s; %llu bytes streamed; %ld to %ld kB",
            slowest, clicks, lines_taken, seconds, static_cast<unsigned long long>(peer.sent()),
            start_kb, end_kb);
        // It did stream: more than 4 MB while the clicks were timed.
        QVERIFY2(peer.sent() > 4'000'000, qPrintable(QString::number(peer.sent())));
        // < 100 ms: a click waits behind at most one batch of lines (50 ms of
        // them); a message a chunk kept it behind thousands, for seconds.
        QVERIFY2(slowest < 100,
                 qPrintable(QString("%1 ms over %2 clicks").arg(slowest).arg(clicks)));
        // The log took no more than the tap's budget, and said what it held back.
        QVERIFY2(lines_taken <= qint64((seconds + 1) * double(FeedBudget{}.lines)),
                 qPrintable(QString::number(lines_taken)));
        QVERIFY(view()->plain_text().contains(
            QRegularExpression(R"(\] \.\.\. [0-9,]+ bytes in [0-9,]+ chunks not shown)")));
        // Bounded: Keep's lines, each at most a frame's worth of bytes, and
        // the process did not grow with the stream (5 MB in 5 s here).
        QVERIFY(int(view()->lines().size()) <= 2000);
        QVERIFY(view()->lines().longest() <= 30 + 3 * 256);
        if (memory_is_the_programs && start_kb > 0) {
            QVERIFY2(end_kb - start_kb < 16 * 1024,
                     qPrintable(QString("%1 kB to %2 kB").arg(start_kb).arg(end_kb)));
        }
    }
};

QTEST_MAIN(TestTrafficLog)
#include "tst_traffic_log.moc"
