// The recording through the real window's parts: a failure reported late
// ends only the recording that failed.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "peers.h"
#include "ui/poll_recorder.h"
#include "ui/poll_sample.h"
#include "window_steps.h"

using namespace korvane;

class TestRecordingWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<test::LibmodbusSlave> slave_;
    std::unique_ptr<ModbusMasterApp> window_;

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
