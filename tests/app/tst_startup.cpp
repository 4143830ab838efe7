// The real program's start-up, end to end: real korvane processes with the
// real key "Korvane_UniqueInstanceID" on a real X server (Xvfb), watched and
// answered as a user would, with xdotool. Each run gets its own temporary
// folder, where Qt keeps the key's file, its own settings and runtime folder,
// so it never meets a copy that a user runs, nor the user's settings.
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

#include "process.h"
#include "qt_strings.h"

namespace {

const QString main_window = QStringLiteral("^Korvane$");
const QString question = QStringLiteral("^Korvane is already running$");

using korvane::test::Process;

}  // namespace

class TestStartup : public QObject {
    Q_OBJECT
    QTemporaryDir home_;
    Process xvfb_;
    QString display_;
    std::vector<std::unique_ptr<Process>> copies_;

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
    QStringList windows(const QString& name, long pid = 0) {
        QStringList args{"search", "--all", "--onlyvisible"};
        if (pid > 0)
            args << "--pid" << QString::number(pid);
        args << "--name" << name;
        Process search;
        if (!search.start("xdotool", korvane::test::to_strings(args),
                          korvane::test::to_strings(environment())) ||
            !search.wait_for_finished(10000))
            return {};
        return QString::fromStdString(search.output()).split('\n', Qt::SkipEmptyParts);
    }

    bool tool(const QString& program, const QStringList& args) {
        Process run;
        return run.start(program.toStdString(), korvane::test::to_strings(args),
                         korvane::test::to_strings(environment())) &&
               run.wait_for_finished(10000) && run.exit_code() == 0;
    }

    // A key press to the window, through the X server as a keyboard makes it.
    bool press(const QString& window, const QString& key) {
        return tool("xdotool", {"windowfocus", "--sync", window}) &&
               tool("xdotool", {"key", "--clearmodifiers", key});
    }

    bool close(const QString& window) {
        return tool(QStringLiteral(KORVANE_CLOSE_WINDOW), {window});
    }

    Process& start_copy() {
        copies_.push_back(std::make_unique<Process>());
        Process& copy = *copies_.back();
        copy.start(KORVANE_BINARY, {}, korvane::test::to_strings(environment()),
                   Process::Errors::collected);
        return copy;
    }

    // For a failure message: how the copy stands and what it said.
    QByteArray state_of(Process& copy) {
        QByteArray text = copy.running()
                              ? "still running"
                              : "ended with code " + QByteArray::number(copy.exit_code());
        text += "; its windows: " + windows(".*", copy.pid()).join(' ').toLatin1();
        text += "; questions: " + windows(question).join(' ').toLatin1();
        return text + "; it wrote: " + QByteArray::fromStdString(copy.errors());
    }

    // Waits until the process shows exactly one visible window of that name.
    QString wait_for_window(const QString& name, Process& copy, int ms = 30000) {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired() && copy.running()) {
            const QStringList found = windows(name, copy.pid());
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
        // -noreset: the server must not restart when its last client goes.
        QVERIFY2(xvfb_.start("Xvfb", {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen",
                                      "0", "1024x768x24"}),
                 "Xvfb did not start");
        QVERIFY2(xvfb_.wait_for_output("\n", 20000), "Xvfb gave no display");
        display_ = ":" + QString::fromStdString(xvfb_.output()).trimmed();
    }

    void cleanupTestCase() {
        copies_.clear();  // each kills its program if it still runs
        xvfb_.terminate();
        xvfb_.wait_for_finished(5000);
    }

    void second_copy_asks_and_goes_on_only_once_the_first_has_ended() {
        // The first start claims the key and shows the main window, and no question.
        Process& first = start_copy();
        QVERIFY2(!wait_for_window(main_window, first).isEmpty(), state_of(first).constData());
        QVERIFY(windows(question).isEmpty());

        // A second start shows only the question; a key press on Cancel (Escape)
        // ends it with code 0, before any window, and the first goes on.
        Process& second = start_copy();
        const QString box = wait_for_window(question, second);
        QVERIFY2(!box.isEmpty(), state_of(second).constData());
        QTest::qWait(300);
        QVERIFY(windows(main_window, second.pid()).isEmpty());
        QVERIFY(press(box, "Escape"));
        QVERIFY(second.wait_for_finished(20000));
        QCOMPARE(second.exit_code(), 0);
        QVERIFY(first.running());

        // Closing the question as a window manager does counts as Cancel.
        Process& third = start_copy();
        const QString closed_box = wait_for_window(question, third);
        QVERIFY2(!closed_box.isEmpty(), state_of(third).constData());
        QVERIFY(close(closed_box));
        QVERIFY(third.wait_for_finished(20000));
        QCOMPARE(third.exit_code(), 0);
        QVERIFY(first.running());

        // Retry (Return) while the first still runs asks again.
        Process& fourth = start_copy();
        const QString asked = wait_for_window(question, fourth);
        QVERIFY2(!asked.isEmpty(), state_of(fourth).constData());
        QVERIFY(press(asked, "Return"));
        QTRY_VERIFY_WITH_TIMEOUT(windows(question, fourth.pid()).size() == 1 &&
                                     windows(question, fourth.pid()).first() != asked,
                                 20000);
        QVERIFY(fourth.running());
        QVERIFY(windows(main_window, fourth.pid()).isEmpty());

        // Once the first copy is closed, Retry opens the main window.
        QVERIFY(close(windows(main_window, first.pid()).value(0)));
        QVERIFY(first.wait_for_finished(20000));
        QCOMPARE(first.exit_code(), 0);
        QVERIFY(press(windows(question, fourth.pid()).value(0), "Return"));
        const QString opened = wait_for_window(main_window, fourth);
        QVERIFY2(!opened.isEmpty(), state_of(fourth).constData());
        QVERIFY(windows(question).isEmpty());

        // A copy that is killed leaves its segment behind; the next start frees
        // it and goes straight to its window.
        fourth.kill();
        QVERIFY(fourth.wait_for_finished(20000));
        Process& fifth = start_copy();
        const QString after_kill = wait_for_window(main_window, fifth);
        QVERIFY2(!after_kill.isEmpty(), state_of(fifth).constData());
        QVERIFY(windows(question).isEmpty());
        QVERIFY(close(after_kill));
        QVERIFY(fifth.wait_for_finished(20000));
        QCOMPARE(fifth.exit_code(), 0);
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
