// Closing the window while a request waits on a silent slave, or while a
// recording's lines wait for a FIFO that nobody reads, ends the process at
// once, cleanly, with exit code 0; a SIGPIPE (a write to a pipe whose reader
// has gone) does not end it.
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child_process.h"
#include "peers.h"
#include "responder.h"

class TestSafeExit : public QObject {
    Q_OBJECT
private slots:
    void close_during_request() {
        korvane::test::TcpResponder silent(
            [](int, const korvane::test::Bytes&) { return korvane::test::Reply{}; });
        korvane::test::Process program;
        QVERIFY(program.start(
            KORVANE_EXIT_PROBE,
            {"127.0.0.1", std::to_string(silent.port()),
             "KorvaneExitTest_" + QUuid::createUuid().toString(QUuid::Id128).toStdString()}));
        QVERIFY2(program.wait_for_output("IN FLIGHT", 10000), program.output().c_str());
        QElapsedTimer took;
        took.start();
        QVERIFY2(program.wait_for_output("ENDED", 5000), program.output().c_str());
        const qint64 ms = took.elapsed();
        QVERIFY(program.wait_for_finished(5000));
        QCOMPARE(program.exit_code(), 0);
        // The window's end did not wait for the 1 s time-out of the request in flight.
        QVERIFY2(ms < 900, qPrintable(QString("the window's end took %1 ms").arg(ms)));
        QCOMPARE(int(silent.requests().size()), 1);
    }

    // The reader of the FIFO takes nothing: the recording's writer waits on
    // it when the window closes.
    void close_while_recording_stalls() {
        QTemporaryDir dir;
        const QByteArray fifo = dir.filePath("stalled.fifo").toLocal8Bit();
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        ::fcntl(reader, F_SETPIPE_SZ, 4096);
        auto slave = korvane::test::LibmodbusSlave::tcp();
        QVERIFY(slave->ok());
        korvane::test::Process program;
        QVERIFY(program.start(
            KORVANE_EXIT_PROBE,
            {"127.0.0.1", std::to_string(slave->port()),
             "KorvaneExitTest_" + QUuid::createUuid().toString(QUuid::Id128).toStdString(),
             "recording-stalled", fifo.toStdString()}));
        QVERIFY2(program.wait_for_output("STALLED", 10000), program.output().c_str());
        QElapsedTimer took;
        took.start();
        const bool ended = program.wait_for_output("ENDED", 5000);
        const qint64 ms = took.elapsed();
        const bool finished = ended && program.wait_for_finished(5000);
        // A writer held by the FIFO would end (with SIGPIPE) only now.
        ::close(reader);
        QVERIFY2(ended, program.output().c_str());
        QVERIFY(finished);
        QCOMPARE(program.exit_code(), 0);
        // < 900 ms: the window's end did not wait for the FIFO, which is
        // never read while the program runs.
        QVERIFY2(ms < 900, qPrintable(QString("the window's end took %1 ms").arg(ms)));
    }

    void a_broken_pipe_does_not_end_it() {
        korvane::test::TcpResponder silent(
            [](int, const korvane::test::Bytes&) { return korvane::test::Reply{}; });
        korvane::test::Process program;
        QVERIFY(program.start(
            KORVANE_EXIT_PROBE,
            {"127.0.0.1", std::to_string(silent.port()),
             "KorvaneExitTest_" + QUuid::createUuid().toString(QUuid::Id128).toStdString(),
             "broken-pipe"}));
        QVERIFY(program.wait_for_finished(20000));
        QVERIFY2(program.output().find("SURVIVED\nENDED\n") != std::string::npos,
                 program.output().c_str());
        QCOMPARE(program.exit_code(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSafeExit)
#include "tst_safe_exit.moc"
