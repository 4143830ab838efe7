// A recording through the real window at Scan 10 ms, Qty 125 against the
// libmodbus slave, to files that do not take the lines: a FIFO that nobody
// reads (Stop Recording clicked, the window closed, or left until the
// recording's bound ends it) and a FIFO whose reader goes away. The window's
// event loop keeps turning, Stop and the close do not wait for the file, the
// lines waiting stay within their bound, and the status names the cause. And
// a failure reported late ends only the recording that failed.
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "peers.h"
#include "ui/poll_recorder.h"
#include "ui/poll_sample.h"
#include "window_steps.h"

using namespace korvane;

namespace {

// The recording's bound on the lines waiting for the file.
constexpr std::size_t queue_bound = std::size_t(8) << 20;

// How late a 5 ms timer on the GUI thread fires, for as long as it lives;
// `each_turn` runs on every tick.
class LoopProbe {
public:
    explicit LoopProbe(std::function<void()> each_turn) : each_turn_(std::move(each_turn)) {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ != 0)
                lateness_ms_.push_back(std::max(0.0, double(now - last_) / 1e6 - interval_ms));
            last_ = now;
            each_turn_();
        });
        clock_.start();
        timer_.start(interval_ms);
    }
    void stop() { timer_.stop(); }
    double p99_ms() const {
        std::vector<double> sorted = lateness_ms_;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 1e9 : sorted[sorted.size() * 99 / 100];
    }
    std::size_t turns() const { return lateness_ms_.size(); }

private:
    static constexpr int interval_ms = 5;
    std::function<void()> each_turn_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    std::vector<double> lateness_ms_;
};

#ifndef _WIN32
QStringList messages_of(const QSignalSpy& shown) {
    QStringList texts;
    for (const QList<QVariant>& arguments : shown)
        texts << arguments.at(0).toString();
    return texts;
}

// A FIFO with a reader that takes nothing until told to or until `after` has
// passed (so that a window that waits for the file fails the test instead of
// hanging it), then everything until the last writer is gone.
class Fifo {
public:
    explicit Fifo(const QString& path) : path_(path) {
        if (::mkfifo(path.toLocal8Bit().constData(), 0600) != 0)
            return;
        reader_ = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // The smallest a pipe can be: full after a few lines.
        if (reader_ >= 0)
            ::fcntl(reader_, F_SETPIPE_SZ, 4096);
    }
    ~Fifo() {
        {
            std::lock_guard lock(mutex_);
            drain_ = true;
            quit_ = true;
        }
        changed_.notify_all();
        if (drainer_.joinable())
            drainer_.join();
        close_reader();
    }
    bool ok() const { return reader_ >= 0; }
    const QString& path() const { return path_; }
    void drain_after(std::chrono::milliseconds after) {
        drainer_ = std::thread([this, after] {
            {
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, after, [this] { return drain_; });
            }
            char bytes[4096];
            for (;;) {
                {
                    std::lock_guard lock(mutex_);
                    if (quit_)
                        return;
                }
                pollfd watched{reader_, POLLIN, 0};
                ::poll(&watched, 1, 20);
                if (::read(reader_, bytes, sizeof bytes) == 0)
                    return;  // no writer left
            }
        });
    }
    void drain_now() {
        std::lock_guard lock(mutex_);
        drain_ = true;
        changed_.notify_all();
    }
    // What is in the pipe now.
    QByteArray take() {
        QByteArray text;
        char bytes[4096];
        for (ssize_t n; (n = ::read(reader_, bytes, sizeof bytes)) > 0;)
            text.append(bytes, qsizetype(n));
        return text;
    }
    void close_reader() {
        if (reader_ >= 0)
            ::close(reader_);
        reader_ = -1;
    }

private:
    QString path_;
    int reader_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool drain_ = false;  // under mutex_
    bool quit_ = false;   // under mutex_
    std::thread drainer_;
};
#endif

}  // namespace

class TestRecordingWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<test::LibmodbusSlave> slave_;
    std::unique_ptr<ModbusMasterApp> window_;

    PollRecorder& recorder() { return *test::control<PollRecorder>(*window_, "poll_recorder"); }
    QPushButton* record_button() { return test::control<QPushButton>(*window_, "btn_record"); }
    QLabel* recording_label() { return test::control<QLabel>(*window_, "lbl_recording"); }
    QString status_text() { return test::ui(*window_).status->currentMessage(); }

    void poll_fast() {
        test::connect_tcp(*window_, slave_->port());
        test::ui(*window_).spin_reg_start->setValue(0);
        test::ui(*window_).spin_qty->setValue(125);
        test::ui(*window_).spin_scan->setValue(10);
        test::ui(*window_).btn_start_poll->click();
        QTRY_COMPARE(status_text(), QString("Polling OK"));
    }
    void record_to(const QString& path) {
        test::on_next_file_dialog(path);
        record_button()->click();
        QTRY_COMPARE(record_button()->text(), QString("Stop Recording"));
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

    // A FIFO that nobody reads, after its pipe is full: Stop Recording, the
    // window's close, or the bound of the lines waiting ends the recording.
    void fifo_never_read_data() {
        QTest::addColumn<QString>("end");
        QTest::newRow("Stop Recording") << "stop";
        QTest::newRow("the window closed") << "close";
        QTest::newRow("the bound") << "bound";
    }
    void fifo_never_read() {
#ifdef _WIN32
        QSKIP("FIFOs are POSIX");
#else
        QFETCH(QString, end);
        QTemporaryDir dir;
        Fifo fifo(dir.filePath("gui.fifo"));
        QVERIFY(fifo.ok());
        poll_fast();
        std::size_t most_queued = 0;
        LoopProbe probe([&] {
            if (window_)
                most_queued = std::max(most_queued, recorder().queued_bytes());
        });
        record_to(fifo.path());
        if (end == "bound") {
            // Drained only long after the bound (5 s of lines) should have
            // ended the recording.
            fifo.drain_after(std::chrono::seconds(30));
            QSignalSpy shown(test::ui(*window_).status, &QStatusBar::messageChanged);
            QTRY_VERIFY_WITH_TIMEOUT(!recorder().recording(), 20000);
            // The polls' texts replace the status at once: the reason stays
            // at its right end.
            const QString reason = recording_label()->text();
            const QRegularExpression stopped(
                "^Recording stopped: the file does not take the lines fast enough \\((\\d+) lines "
                "not written\\)$");
            const QRegularExpressionMatch match = stopped.match(reason);
            QVERIFY2(match.hasMatch(), qPrintable(reason));
            QVERIFY(match.captured(1).toInt() > 0);
            QVERIFY(messages_of(shown).contains(reason));
            QCOMPARE(record_button()->text(), QString("Record..."));
            QVERIFY2(most_queued <= queue_bound, qPrintable(QString::number(most_queued)));
        } else {
            // Drained after 8 s: a window that waits for the file would hang
            // until then; one that does not is done far sooner.
            fifo.drain_after(std::chrono::seconds(8));
            // The pipe is full: lines wait; a while, for the loop to be watched
            // (some hundred turns, so that the p99 is not the slowest one).
            QTRY_VERIFY(recorder().queued_bytes() > 20'000);
            QTest::qWait(2000);
            QVERIFY(recorder().recording());
            probe.stop();
            QElapsedTimer took;
            took.start();
            if (end == "stop") {
                record_button()->click();
            } else {
                window_->close();
                window_.reset();
            }
            const qint64 took_ms = took.elapsed();
            fifo.drain_now();
            qInfo("%s took %lld ms", qPrintable(end), took_ms);
            if (end == "stop") {
                // < 100 ms: Stop did not wait for the pipe that nobody reads
                // (drained after 8 s); a writer on a full pipe is given 30 ms.
                QVERIFY2(took_ms < 100, qPrintable(QString::number(took_ms)));
                const QRegularExpression stopped(
                    "^Recording stopped: (\\d+) lines in gui\\.fifo \\((\\d+) lines not "
                    "written\\)$");
                const QRegularExpressionMatch match = stopped.match(status_text());
                QVERIFY2(match.hasMatch(), qPrintable(status_text()));
                QVERIFY(match.captured(2).toInt() > 0);
                QCOMPARE(record_button()->text(), QString("Record..."));
                QVERIFY(!recording_label()->isVisible());
            } else {
                // < 1 s: the close did not wait for the pipe (drained after
                // 8 s); it also ends the poll and saves the settings.
                QVERIFY2(took_ms < 1000, qPrintable(QString::number(took_ms)));
            }
            QVERIFY2(most_queued <= queue_bound, qPrintable(QString::number(most_queued)));
        }
        probe.stop();
        qInfo("event loop p99 %.2f ms over %zu turns, at most %zu bytes waiting", probe.p99_ms(),
              probe.turns(), most_queued);
        // < 50 ms: the GUI thread never waited on the file, whose write
        // waits until the test drains the pipe, seconds later.
        QVERIFY2(probe.p99_ms() < 50, qPrintable(QString::number(probe.p99_ms())));
        // Enough turns that the p99 is not the slowest one alone.
        QVERIFY(probe.turns() > 100);
#endif
    }

    // A FIFO whose reader goes away: the recording ends with the system's
    // reason, and the program goes on.
    void fifo_reader_exits() {
#ifdef _WIN32
        QSKIP("FIFOs are POSIX");
#else
        QTemporaryDir dir;
        Fifo fifo(dir.filePath("gui.fifo"));
        QVERIFY(fifo.ok());
        poll_fast();
        LoopProbe probe([] {});
        record_to(fifo.path());
        QByteArray taken;
        QTRY_VERIFY((taken += fifo.take()).contains("\r\n"));
        QVERIFY2(taken.startsWith("time,slave,0,1,2,"), taken.left(40).constData());
        QSignalSpy shown(test::ui(*window_).status, &QStatusBar::messageChanged);
        fifo.close_reader();
        QTRY_COMPARE(recording_label()->text(), QString("Recording stopped: Broken pipe"));
        QVERIFY(messages_of(shown).contains("Recording stopped: Broken pipe"));
        QCOMPARE(record_button()->text(), QString("Record..."));
        // Polling goes on, and the loop is watched a while longer.
        QTRY_COMPARE(status_text(), QString("Polling OK"));
        QTest::qWait(2000);
        probe.stop();
        qInfo("event loop p99 %.2f ms over %zu turns", probe.p99_ms(), probe.turns());
        // < 50 ms: the GUI thread never waited on the file.
        QVERIFY2(probe.p99_ms() < 50, qPrintable(QString::number(probe.p99_ms())));
        QVERIFY(probe.turns() > 100);
#endif
    }

    // The writer's report of a failure comes through the event loop; a new
    // recording started before it came goes on.
    void failure_reported_late_ends_only_its_own_recording() {
#ifdef _WIN32
        QSKIP("Windows has no full device to write to");
#else
        PollRecorder recorder;
        QSignalSpy failed(&recorder, &PollRecorder::failed);
        QVERIFY(!recorder.start("/dev/full"));
        PollSample sample;
        sample.qty = 1;
        sample.addresses = {0};
        sample.texts = {"7"};
        sample.numbers = {7.0};
        recorder.take(sample);
        // Failed on the writer's thread; the event loop has not run since.
        QElapsedTimer waited;
        waited.start();
        while (!recorder.failure() && waited.elapsed() < 10'000)
            QThread::msleep(5);
        QCOMPARE(recorder.failure(), std::optional<QString>("No space left on device"));
        QTemporaryDir dir;
        const QString second = dir.filePath("second.csv");
        QCOMPARE(recorder.start(second), std::nullopt);
        QTest::qWait(200);
        QVERIFY(recorder.recording());
        QCOMPARE(recorder.path(), second);
        QCOMPARE(failed.count(), 0);
        recorder.take(sample);
        QTRY_COMPARE(recorder.lines_written(), std::size_t(2));
        QCOMPARE(recorder.stop().lines_written, std::size_t(2));
#endif
    }
};

QTEST_MAIN(TestRecordingWindow)
#include "tst_recording_window.moc"
