// Closing the window while a request waits on a silent slave ends the process
// at once, cleanly, with exit code 0.
#include <QUuid>
#include <QtTest>

#include "responder.h"

class TestSafeExit : public QObject {
    Q_OBJECT
private slots:
    void close_during_request() {
        korvane::test::TcpResponder silent(
            [](int, const korvane::test::Bytes&) { return korvane::test::Reply{}; });
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(KORVANE_EXIT_PROBE),
                      {"127.0.0.1", QString::number(silent.port()),
                       "KorvaneExitTest_" + QUuid::createUuid().toString(QUuid::Id128)});
        QVERIFY(program.waitForStarted(5000));
        QByteArray out;
        QDeadlineTimer deadline(10000);
        while (!out.contains("IN FLIGHT") && !deadline.hasExpired() &&
               program.state() == QProcess::Running) {
            program.waitForReadyRead(20);
            out += program.readAllStandardOutput();
        }
        QVERIFY2(out.contains("IN FLIGHT"), out.constData());
        QElapsedTimer took;
        took.start();
        QVERIFY(program.waitForFinished(5000));
        const qint64 ms = took.elapsed();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // The exit did not wait for the 1 s time-out of the request in flight.
        QVERIFY2(ms < 900, qPrintable(QString("exit took %1 ms").arg(ms)));
        QCOMPARE(int(silent.requests().size()), 1);
    }
};

QTEST_GUILESS_MAIN(TestSafeExit)
#include "tst_safe_exit.moc"
