// The single-instance guard with real shared memory held by another process.
#include <QMessageBox>
#include <QUuid>
#include <QtTest>
#include <csignal>

#include "app/instance_guard.h"
#include "window_support.h"

using namespace korvane;

namespace {

QString probe() {
    return QStringLiteral(KORVANE_GUARD_PROBE);
}

bool wait_for_line(QProcess& p, const QByteArray& line, QByteArray& seen, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (seen.contains(line))
            return true;
        p.waitForReadyRead(50);
        seen += p.readAllStandardOutput();
    }
    return seen.contains(line);
}

struct Holder {
    QProcess process;
    explicit Holder(const QString& key) {
        process.start(probe(), {"hold", key});
        QByteArray seen;
        ok = wait_for_line(process, "HELD", seen);
    }
    void end() {
        process.closeWriteChannel();
        process.waitForFinished(3000);
    }
    ~Holder() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    bool ok = false;
};

}  // namespace

class TestInstanceGuard : public QObject {
    Q_OBJECT
    QString key_;

private slots:
    void init() { key_ = "KorvaneTest_" + QUuid::createUuid().toString(QUuid::Id128); }

    void first_start_claims_without_asking() {
        QProcess start;
        start.start(probe(), {"start", key_});
        QVERIFY(start.waitForFinished(5000));
        QCOMPARE(start.exitCode(), 7);
        QCOMPARE(start.readAllStandardOutput(), QByteArray("CLAIMED\n"));
    }

    // The answers to the question while another process holds the key.
    void second_start_data() {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("questions");
        QTest::newRow("cancel") << QStringList{"cancel"} << 1;
        QTest::newRow("box closed") << QStringList{"close"} << 1;
        QTest::newRow("retry while held asks again")
            << QStringList{"retry", "retry", "cancel"} << 3;
    }
    void second_start() {
        QFETCH(QStringList, answers);
        QFETCH(int, questions);
        Holder holder(key_);
        QVERIFY(holder.ok);
        QProcess start;
        start.start(probe(), {"start", key_});
        QByteArray seen;
        for (const QString& answer : answers) {
            QVERIFY(wait_for_line(start, "ASKED", seen));
            seen.replace(seen.indexOf("ASKED"), 5, "asked");
            start.write(answer.toUtf8() + "\n");
        }
        QVERIFY(start.waitForFinished(5000));
        seen += start.readAllStandardOutput();
        QCOMPARE(int(seen.count("asked")), questions);
        QVERIFY(!seen.contains("CLAIMED"));
        QCOMPARE(start.exitStatus(), QProcess::NormalExit);
        QCOMPARE(start.exitCode(), 0);
        // The first copy is undisturbed: it still holds the key.
        QSharedMemory again(key_);
        QVERIFY(!again.create(1));
    }

    void retry_after_holder_ended_goes_on() {
        Holder holder(key_);
        QVERIFY(holder.ok);
        QProcess start;
        start.start(probe(), {"start", key_});
        QByteArray seen;
        QVERIFY(wait_for_line(start, "ASKED", seen));
        holder.end();
        start.write("retry\n");
        QVERIFY(start.waitForFinished(5000));
        seen += start.readAllStandardOutput();
        QCOMPARE(int(seen.count("ASKED")), 1);
        QVERIFY(seen.contains("CLAIMED"));
        QCOMPARE(start.exitCode(), 7);
    }

    void segment_of_killed_process_is_released() {
        Holder holder(key_);
        QVERIFY(holder.ok);
        ::kill(pid_t(holder.process.processId()), SIGKILL);
        QVERIFY(holder.process.waitForFinished(3000));
        QProcess start;
        start.start(probe(), {"start", key_});
        QVERIFY(start.waitForFinished(5000));
        QCOMPARE(start.readAllStandardOutput(), QByteArray("CLAIMED\n"));
    }

    // The question itself: title, two paragraphs, Retry and Cancel, no parent.
    void question_box_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("retry");
        QTest::newRow("Retry") << int(QMessageBox::Retry) << true;
        QTest::newRow("Cancel") << int(QMessageBox::Cancel) << false;
        QTest::newRow("closed") << int(QMessageBox::NoButton) << false;
    }
    void question_box() {
        QFETCH(int, button);
        QFETCH(bool, retry);
        QString title, text;
        QMessageBox::StandardButtons buttons;
        QWidget* parent = reinterpret_cast<QWidget*>(1);
        test::on_next_message_box(
            [&](QMessageBox* box) {
                title = box->windowTitle();
                text = box->text();
                buttons = box->standardButtons();
                parent = box->parentWidget();
            },
            QMessageBox::StandardButton(button));
        QCOMPARE(ask_to_retry(), retry);
        QCOMPARE(title, QString("Korvane is already running"));
        QCOMPARE(
            text,
            QString("The application is already running in another window.\n\nPlease close the "
                    "other window first and click 'Retry' to open this one, or click 'Cancel' to "
                    "exit."));
        QCOMPARE(buttons, QMessageBox::Retry | QMessageBox::Cancel);
        QCOMPARE(parent, nullptr);
    }
};

QTEST_MAIN(TestInstanceGuard)
#include "tst_instance_guard.moc"
