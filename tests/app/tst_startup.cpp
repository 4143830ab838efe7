// The real program's start-up, end to end: real korvane processes with the
// real key "Korvane_UniqueInstanceID" on a real X server (Xvfb), watched and
// answered as a user would, with xdotool. Each run gets its own home with its
// own temporary, settings and runtime folder, where the guard keeps the key's
// file, so it never meets a copy that a user runs, nor the user's settings.
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

#include "child_process.h"
#include "qt_strings.h"
#include "responder.h"

namespace {

const QString main_window = QStringLiteral("^Korvane$");
const QString question = QStringLiteral("^Korvane is already running$");
const QString key = QStringLiteral("Korvane_UniqueInstanceID");
const char* const folders[] = {"tmp", "config", "runtime"};

using korvane::test::Process;

}  // namespace

class TestStartup : public QObject {
    Q_OBJECT
    QTemporaryDir home_;
    Process xvfb_;
    QString display_;
    std::vector<std::unique_ptr<Process>> copies_;

    // A user's home, with their own settings and runtime folder; the
    // temporary folder is theirs too unless one shared by all is given.
    QProcessEnvironment environment(const QString& home, const QString& tmp = {}) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display_);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("TMPDIR", tmp.isEmpty() ? QDir(home).filePath("tmp") : tmp);
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", QDir(home).filePath("config"));
        env.insert("XDG_RUNTIME_DIR", QDir(home).filePath("runtime"));
        return env;
    }
    QProcessEnvironment environment() const { return environment(home_.path()); }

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

    // As this user, or through setpriv as another.
    Process& start_copy(const QProcessEnvironment& env, const passwd* user = nullptr) {
        copies_.push_back(std::make_unique<Process>());
        Process& copy = *copies_.back();
        if (user)
            copy.start(
                "setpriv",
                {"--reuid=" + std::to_string(user->pw_uid),
                 "--regid=" + std::to_string(user->pw_gid), "--clear-groups", KORVANE_BINARY},
                korvane::test::to_strings(env), Process::Errors::collected);
        else
            copy.start(KORVANE_BINARY, {}, korvane::test::to_strings(env),
                       Process::Errors::collected);
        return copy;
    }
    Process& start_copy() { return start_copy(environment()); }
    Process& start_copy_with(const QStringList& args) {
        copies_.push_back(std::make_unique<Process>());
        copies_.back()->start(KORVANE_BINARY, korvane::test::to_strings(args),
                              korvane::test::to_strings(environment()), Process::Errors::collected);
        return *copies_.back();
    }

    // Empty when the guard's file in that runtime folder, and the segment Qt
    // keys by it, are the user's alone; else what is wrong.
    static QByteArray guard_not_private(const QString& runtime, uid_t uid) {
        const QByteArray file = QFile::encodeName(QDir(runtime).filePath(key));
        struct stat status {};
        if (stat(file.constData(), &status) != 0)
            return "no " + file;
        if (status.st_uid != uid || (status.st_mode & 07777) != 0600)
            return file + " has mode " + QByteArray::number(status.st_mode & 07777, 8) +
                   " and owner " + QByteArray::number(status.st_uid);
        shmid_ds segment{};
        const int id = shmget(ftok(file.constData(), 'Q'), 0, 0);
        if (id == -1 || shmctl(id, IPC_STAT, &segment) != 0)
            return "no segment keyed by " + file;
        if (segment.shm_perm.uid != uid || (segment.shm_perm.mode & 0777) != 0600)
            return "the segment has mode " + QByteArray::number(segment.shm_perm.mode & 0777, 8) +
                   " and owner " + QByteArray::number(segment.shm_perm.uid);
        return {};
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
        for (const char* folder : folders)
            QVERIFY(QDir(home_.path()).mkdir(folder));
        QFile::setPermissions(home_.filePath("runtime"), QFileDevice::ReadOwner |
                                                             QFileDevice::WriteOwner |
                                                             QFileDevice::ExeOwner);
        // Xvfb picks a free display and tells its number on the given descriptor.
        // -noreset: the server must not restart when its last client goes;
        // -ac: a copy run as another user may connect too.
        QVERIFY2(xvfb_.start("Xvfb", {"-displayfd", "1", "-noreset", "-ac", "-nolisten", "tcp",
                                      "-screen", "0", "1024x768x24"}),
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

    // Started as scripts/run.sh --demo starts it: connected and polling from
    // the command line, and the user's saved settings neither read nor written.
    void started_from_the_command_line_without_the_settings() {
        const QString settings = home_.filePath("config/Ostrevan/Korvane.conf");
        QVERIFY(QDir().mkpath(QFileInfo(settings).path()));
        const QByteArray saved = "[General]\nprotocol=Modbus RTU\nscan=5000\nqty=7\n";
        {
            QFile file(settings);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(saved);
        }
        korvane::test::TcpResponder slave([](int, const korvane::test::Bytes& request) {
            return korvane::test::Reply{{korvane::test::Chunk{
                0, korvane::test::mbap(korvane::test::transaction_id_of(request), 1,
                                       {0x03, 0x06, 0, 1, 0, 2, 0, 3})}}};
        });
        Process& copy =
            start_copy_with({"--no-settings", "--tcp", QString("127.0.0.1:%1").arg(slave.port()),
                             "--qty", "3", "--scan", "100", "--poll", "--tab", "Chart"});
        const QString window = wait_for_window(main_window, copy);
        QVERIFY2(!window.isEmpty(), state_of(copy).constData());
        // Polling every 100 ms, not every 5000 ms as the saved settings say.
        QTRY_VERIFY_WITH_TIMEOUT(slave.requests().size() >= 5, 10000);
        QVERIFY(close(window));
        QVERIFY(copy.wait_for_finished(20000));
        QCOMPARE(copy.exit_code(), 0);
        QFile file(settings);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), saved);
        // A mistake in the options is said before any window, with code 2.
        Process& wrong = start_copy_with({"--tcp", "nowhere"});
        QVERIFY(wrong.wait_for_finished(20000));
        QCOMPARE(wrong.exit_code(), 2);
        QVERIFY2(QString::fromStdString(wrong.errors())
                     .startsWith("korvane: --tcp takes HOST:PORT, not nowhere"),
                 wrong.errors().c_str());
    }

    // SIGTERM (a logout, kill) and SIGINT (Ctrl+C) end the program as a close
    // of its window does, while it polls: the settings saved, exit code 0,
    // and the single-instance segment gone, so the next start is not told
    // that a copy is running.
    void ends_on_a_signal_as_on_a_close_data() {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void ends_on_a_signal_as_on_a_close() {
        QFETCH(int, number);
        const QString settings = home_.filePath("config/Ostrevan/Korvane.conf");
        QFile::remove(settings);
        korvane::test::TcpResponder slave([](int, const korvane::test::Bytes& request) {
            return korvane::test::Reply{{korvane::test::Chunk{
                0, korvane::test::mbap(korvane::test::transaction_id_of(request), 1,
                                       {0x03, 0x06, 0, 1, 0, 2, 0, 3})}}};
        });
        Process& copy = start_copy_with({"--tcp", QString("127.0.0.1:%1").arg(slave.port()),
                                         "--qty", "3", "--scan", "100", "--poll"});
        const QString window = wait_for_window(main_window, copy);
        QVERIFY2(!window.isEmpty(), state_of(copy).constData());
        QTRY_VERIFY_WITH_TIMEOUT(slave.requests().size() >= 3, 10000);

        copy.signal(number);
        QVERIFY(copy.wait_for_finished(20000));
        QVERIFY2(copy.exit_code() == 0, state_of(copy).constData());
        const QSettings saved(settings, QSettings::IniFormat);
        QCOMPARE(saved.value("protocol").toString(), QString("Modbus TCP"));
        QCOMPARE(saved.value("tcp_port").toInt(), slave.port());
        QCOMPARE(saved.value("qty").toInt(), 3);
        QCOMPARE(saved.value("scan").toInt(), 100);
        // The guard's file and segment are gone with the copy.
        const QByteArray key_file =
            QFile::encodeName(QDir(home_.filePath("runtime")).filePath(key));
        QVERIFY2(!QFile::exists(QString::fromLocal8Bit(key_file)) ||
                     shmget(ftok(key_file.constData(), 'Q'), 0, 0) == -1,
                 "the single-instance segment is still there");

        Process& next = start_copy();
        const QString opened = wait_for_window(main_window, next);
        QVERIFY2(!opened.isEmpty(), state_of(next).constData());
        QVERIFY(windows(question).isEmpty());
        QVERIFY(close(opened));
        QVERIFY(next.wait_for_finished(20000));
        QCOMPARE(next.exit_code(), 0);
    }

    // Ended by the system with its settings on a full disk: nobody may be at
    // the screen for a box, so the terminal is told, with the system's reason.
    void a_full_disk_at_the_end_is_said() {
        if (geteuid() != 0)
            QSKIP("a small file system of the test's own needs root");
        if (!tool("unshare", {"-m", "true"}))
            QSKIP("no mount namespace of the test's own here");
        QTemporaryDir full;
        QVERIFY(full.isValid());
        QProcessEnvironment env = environment();
        env.insert("XDG_CONFIG_HOME", full.path());
        // A private mount namespace with an 8 KiB file system, filled, as the
        // settings' folder; the program itself is exec'd in it, so its pid stays.
        const QStringList args{"-m",
                               "sh",
                               "-c",
                               "mount -t tmpfs -o size=8k tmpfs \"$0\" && "
                               "mkdir \"$0/Ostrevan\" && "
                               "(cat /dev/zero > \"$0/fill\" 2>/dev/null; true) && exec \"$@\"",
                               full.path(),
                               KORVANE_BINARY,
                               "--qty",
                               "9"};
        copies_.push_back(std::make_unique<Process>());
        Process& copy = *copies_.back();
        QVERIFY(copy.start("unshare", korvane::test::to_strings(args),
                           korvane::test::to_strings(env), Process::Errors::collected));
        const QString window = wait_for_window(main_window, copy);
        QVERIFY2(!window.isEmpty(), state_of(copy).constData());
        copy.terminate();
        QVERIFY(copy.wait_for_finished(20000));
        QVERIFY2(copy.exit_code() == 0, state_of(copy).constData());
        const QString said = QString::fromStdString(copy.errors());
        QVERIFY2(said.contains("korvane: The settings could not be saved to " + full.path() +
                               "/Ostrevan/Korvane.conf: No space left on device\n"),
                 qPrintable(said));
    }

    // Two users on one display, with one temporary folder for both as on a
    // real machine: the second user's copy opens its main window while the
    // first user's runs, and that user's own second start is asked.
    void another_user_runs_a_copy_of_their_own() {
        if (geteuid() != 0)
            QSKIP("starting a copy as another user needs root");
        const passwd* other = getpwnam("nobody");
        QVERIFY2(other && other->pw_uid != 0, "no user nobody");
        QTemporaryDir shared_tmp, other_home;
        QVERIFY(shared_tmp.isValid() && other_home.isValid());
        QCOMPARE(chmod(QFile::encodeName(shared_tmp.path()).constData(), 01777), 0);
        QStringList owned{other_home.path()};
        for (const char* folder : folders) {
            QVERIFY(QDir(other_home.path()).mkdir(folder));
            owned << other_home.filePath(folder);
        }
        for (const QString& folder : owned) {
            const QByteArray path = QFile::encodeName(folder);
            QCOMPARE(chown(path.constData(), other->pw_uid, other->pw_gid), 0);
            QCOMPARE(chmod(path.constData(), 0700), 0);
        }
        const QProcessEnvironment mine = environment(home_.path(), shared_tmp.path());
        const QProcessEnvironment theirs = environment(other_home.path(), shared_tmp.path());

        Process& first = start_copy(mine);
        const QString first_window = wait_for_window(main_window, first);
        QVERIFY2(!first_window.isEmpty(), state_of(first).constData());
        Process& their_first = start_copy(theirs, other);
        const QString their_window = wait_for_window(main_window, their_first);
        QVERIFY2(!their_window.isEmpty(), state_of(their_first).constData());
        QVERIFY(windows(question).isEmpty());

        // Each guard is in its user's runtime folder, that user's alone, and
        // nothing of it in the folder the users share.
        QByteArray fault = guard_not_private(home_.filePath("runtime"), geteuid());
        QVERIFY2(fault.isEmpty(), fault.constData());
        fault = guard_not_private(other_home.filePath("runtime"), other->pw_uid);
        QVERIFY2(fault.isEmpty(), fault.constData());
        QCOMPARE(QDir(shared_tmp.path()).entryList({"qipc_*"}, QDir::AllEntries | QDir::System),
                 QStringList());

        Process& their_second = start_copy(theirs, other);
        const QString box = wait_for_window(question, their_second);
        QVERIFY2(!box.isEmpty(), state_of(their_second).constData());
        QVERIFY(press(box, "Escape"));
        QVERIFY(their_second.wait_for_finished(20000));
        QCOMPARE(their_second.exit_code(), 0);

        QVERIFY(first.running() && their_first.running());
        for (Process* copy : {&their_first, &first}) {
            QVERIFY(close(windows(main_window, copy->pid()).value(0)));
            QVERIFY(copy->wait_for_finished(20000));
            QCOMPARE(copy->exit_code(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
