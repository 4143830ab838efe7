// The real program's start-up, end to end: real korvane processes with the
// real key "Korvane_UniqueInstanceID" on a real X server (Xvfb), watched and
// answered as a user would, with xdotool. Each run gets its own temporary
// folder, where Qt keeps the key's file, its own settings and runtime folder,
// so it never meets a copy that a user runs, nor the user's settings.
#include <sys/prctl.h>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

const QString main_window = QStringLiteral("^Korvane$");
const QString question = QStringLiteral("^Korvane is already running$");

// A process that ends when the test does, whatever happens to the test.
void end_with_parent(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

}  // namespace

class TestStartup : public QObject {
    Q_OBJECT
    QTemporaryDir home_;
    QProcess xvfb_;
    QString display_;
    std::vector<std::unique_ptr<QProcess>> copies_;

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display_);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("TMPDIR", home_.filePath("tmp"));
        env.insert("HOME", home_.path());
        env.insert("XDG_CONFIG_HOME", home_.filePath("config"));
        env.insert("XDG_RUNTIME_DIR", home_.filePath("runtime"));
        return env;
    }

    // The visible windows of that name (of one process when pid is given);
    // --all: xdotool would otherwise take a window that meets either condition.
    QStringList windows(const QString& name, qint64 pid = 0) {
        QStringList args{"search", "--all", "--onlyvisible"};
        if (pid > 0)
            args << "--pid" << QString::number(pid);
        args << "--name" << name;
        QProcess search;
        search.setProcessEnvironment(environment());
        search.start("xdotool", args);
        search.waitForFinished(10000);
        return QString::fromLatin1(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

    bool tool(const QString& program, const QStringList& args) {
        QProcess run;
        run.setProcessEnvironment(environment());
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        run.start(program, args);
        return run.waitForFinished(10000) && run.exitStatus() == QProcess::NormalExit &&
               run.exitCode() == 0;
    }

    // A key press to the window, through the X server as a keyboard makes it.
    bool press(const QString& window, const QString& key) {
        return tool("xdotool", {"windowfocus", "--sync", window}) &&
               tool("xdotool", {"key", "--clearmodifiers", key});
    }

    bool close(const QString& window) {
        return tool(QStringLiteral(KORVANE_CLOSE_WINDOW), {window});
    }

    QProcess& start_copy() {
        copies_.push_back(std::make_unique<QProcess>());
        QProcess& copy = *copies_.back();
        copy.setProcessEnvironment(environment());
        copy.setProcessChannelMode(QProcess::ForwardedChannels);
        end_with_parent(copy);
        copy.start(QStringLiteral(KORVANE_BINARY), {});
        copy.waitForStarted(10000);
        return copy;
    }

    // Waits until the process shows exactly one visible window of that name.
    QString wait_for_window(const QString& name, QProcess& copy, int ms = 30000) {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired() && copy.state() == QProcess::Running) {
            const QStringList found = windows(name, copy.processId());
            if (found.size() == 1)
                return found.first();
            QTest::qWait(100);
        }
        return QString();
    }

private slots:
    void initTestCase() {
        QVERIFY(home_.isValid());
        for (const char* folder : {"tmp", "config", "runtime"})
            QVERIFY(QDir(home_.path()).mkdir(folder));
        QFile::setPermissions(home_.filePath("runtime"), QFileDevice::ReadOwner |
                                                             QFileDevice::WriteOwner |
                                                             QFileDevice::ExeOwner);
        // Xvfb picks a free display and tells its number on the given descriptor.
        end_with_parent(xvfb_);
        xvfb_.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
        QVERIFY2(xvfb_.waitForStarted(10000), "Xvfb did not start");
        QDeadlineTimer deadline(20000);
        QByteArray number;
        while (!number.contains('\n') && !deadline.hasExpired()) {
            xvfb_.waitForReadyRead(100);
            number += xvfb_.readAllStandardOutput();
        }
        QVERIFY2(number.contains('\n'), "Xvfb gave no display");
        display_ = ":" + QString::fromLatin1(number.trimmed());
    }

    void cleanupTestCase() {
        for (auto& copy : copies_) {
            if (copy->state() != QProcess::NotRunning) {
                copy->kill();
                copy->waitForFinished(5000);
            }
        }
        xvfb_.terminate();
        xvfb_.waitForFinished(5000);
    }

    void second_copy_asks_and_goes_on_only_once_the_first_has_ended() {
        // The first start claims the key and shows the main window, and no question.
        QProcess& first = start_copy();
        QVERIFY(!wait_for_window(main_window, first).isEmpty());
        QVERIFY(windows(question).isEmpty());

        // A second start shows only the question; a key press on Cancel (Escape)
        // ends it with code 0, before any window, and the first goes on.
        QProcess& second = start_copy();
        const QString box = wait_for_window(question, second);
        QVERIFY(!box.isEmpty());
        QTest::qWait(300);
        QVERIFY(windows(main_window, second.processId()).isEmpty());
        QVERIFY(press(box, "Escape"));
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);

        // Closing the question as a window manager does counts as Cancel.
        QProcess& third = start_copy();
        const QString closed_box = wait_for_window(question, third);
        QVERIFY(!closed_box.isEmpty());
        QVERIFY(close(closed_box));
        QVERIFY(third.waitForFinished(20000));
        QCOMPARE(third.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);

        // Retry (Return) while the first still runs asks again.
        QProcess& fourth = start_copy();
        const QString asked = wait_for_window(question, fourth);
        QVERIFY(!asked.isEmpty());
        QVERIFY(press(asked, "Return"));
        QTRY_VERIFY_WITH_TIMEOUT(windows(question, fourth.processId()).size() == 1 &&
                                     windows(question, fourth.processId()).first() != asked,
                                 20000);
        QCOMPARE(fourth.state(), QProcess::Running);
        QVERIFY(windows(main_window, fourth.processId()).isEmpty());

        // Once the first copy is closed, Retry opens the main window.
        QVERIFY(close(windows(main_window, first.processId()).value(0)));
        QVERIFY(first.waitForFinished(20000));
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(press(windows(question, fourth.processId()).value(0), "Return"));
        const QString opened = wait_for_window(main_window, fourth);
        QVERIFY(!opened.isEmpty());
        QVERIFY(windows(question).isEmpty());

        // A copy that is killed leaves its segment behind; the next start frees
        // it and goes straight to its window.
        ::kill(pid_t(fourth.processId()), SIGKILL);
        QVERIFY(fourth.waitForFinished(20000));
        QProcess& fifth = start_copy();
        const QString after_kill = wait_for_window(main_window, fifth);
        QVERIFY(!after_kill.isEmpty());
        QVERIFY(windows(question).isEmpty());
        QVERIFY(close(after_kill));
        QVERIFY(fifth.waitForFinished(20000));
        QCOMPARE(fifth.exitStatus(), QProcess::NormalExit);
        QCOMPARE(fifth.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
