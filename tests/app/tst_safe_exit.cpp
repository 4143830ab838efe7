// Closing the window while a request waits on a silent slave ends the process
// at once, cleanly, with exit code 0; a SIGPIPE (a write to a pipe whose
// reader has gone) does not end it.
#include <QUuid>
#include <QtTest>

#include "child_process.h"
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
