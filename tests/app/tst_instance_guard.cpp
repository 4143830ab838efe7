// The single-instance guard: the question, and how the key is claimed from
// what another copy, a killed copy or another user left under it. How the real
// program asks and goes on is tested end to end in tst_startup, and on Windows
// by scripts/test-windows.sh.
#ifndef _WIN32
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <QMessageBox>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include "app/instance_guard.h"
#include "window_support.h"

using namespace korvane;

namespace {

enum class Before { nothing, running_copy, killed_copy, other_user };

#ifdef _WIN32
// Whether another copy could claim the key now.
bool free_to_claim(const QString& key) {
    QSharedMemory other;
    set_user_key(other, key);
    return other.create(1);
}
#else
constexpr QFileDevice::Permissions owner_only = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The segment Qt keys by that file, or -1.
int segment_id(const QString& key_file) {
    const key_t key = ftok(QFile::encodeName(key_file).constData(), 'Q');
    return key == -1 ? -1 : shmget(key, 0, 0);
}

// A segment no process is attached to under the file's key, made by that user.
int make_segment(const QString& key_file, uid_t user, gid_t group) {
    const key_t key = ftok(QFile::encodeName(key_file).constData(), 'Q');
    if (key == -1)
        return -1;
    if (user == getuid())
        return shmget(key, 1, 0600 | IPC_CREAT | IPC_EXCL);
    const pid_t child = fork();
    if (child == 0) {
        const bool made = setgid(group) == 0 && setuid(user) == 0 &&
                          shmget(key, 1, 0600 | IPC_CREAT | IPC_EXCL) != -1;
        _exit(made ? 0 : 1);
    }
    int status = 0;
    if (child == -1 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return segment_id(key_file);
}
#endif

}  // namespace

Q_DECLARE_METATYPE(Before)

class TestInstanceGuard : public QObject {
    Q_OBJECT
    QTemporaryDir runtime_;

private slots:
    void initTestCase() {
#ifndef _WIN32
        QVERIFY(runtime_.isValid());
        QFile::setPermissions(runtime_.path(), owner_only | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
#endif
    }

    // Free, held by a copy that runs (Cancel, or Retry once it has ended), or
    // under a segment left by a killed copy or by another user: only a copy
    // that runs is asked about, and the claimed segment and its file are the
    // user's alone, in the user's runtime folder.
    void claim_data() {
        QTest::addColumn<Before>("before");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<bool>("claimed");
        QTest::addColumn<int>("questions");
        QTest::newRow("free") << Before::nothing << false << true << 0;
        QTest::newRow("copy runs, Cancel") << Before::running_copy << false << false << 1;
        QTest::newRow("copy runs, Retry once it ended")
            << Before::running_copy << true << true << 1;
        QTest::newRow("killed copy's segment") << Before::killed_copy << false << true << 0;
        QTest::newRow("other user's segment") << Before::other_user << false << true << 0;
    }
    void claim() {
        QFETCH(Before, before);
        QFETCH(bool, retry);
        QFETCH(bool, claimed);
        QFETCH(int, questions);
        const QString key = QString::fromLatin1(instance_key);
#ifdef _WIN32
        if (before == Before::killed_copy)
            QSKIP(
                "Windows frees a named mapping with the last process that held it: a killed "
                "copy leaves none behind");
        if (before == Before::other_user)
            QSKIP(
                "Windows keeps another user's named mapping in that user's session, out of "
                "this one's sight");
        std::unique_ptr<QSharedMemory> holder;
        if (before == Before::running_copy) {
            holder = claim_single_instance(key, [] { return false; });
            QVERIFY(holder);
            QVERIFY(!free_to_claim(key));
        }
#else
        if (before == Before::other_user && getuid() != 0)
            QSKIP("making another user's segment needs root");
        const passwd* other_user = getpwnam("nobody");
        QVERIFY2(other_user && other_user->pw_uid != 0, "no user nobody");

        QSharedMemory keyed;
        set_user_key(keyed, key);
        const QString key_file = keyed.nativeKey();
        QCOMPARE(key_file, QDir(runtime_.path()).filePath(key));

        std::unique_ptr<QSharedMemory> holder;
        int left = -1;
        if (before == Before::running_copy) {
            holder = claim_single_instance(key, [] { return false; });
            QVERIFY(holder);
        } else if (before != Before::nothing) {
            QFile file(key_file);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly, owner_only));
            left = before == Before::other_user
                       ? make_segment(key_file, other_user->pw_uid, other_user->pw_gid)
                       : make_segment(key_file, getuid(), getgid());
            QVERIFY(left != -1);
        }
        const auto remove_left = qScopeGuard([&] {
            if (before == Before::other_user)
                shmctl(left, IPC_RMID, nullptr);
        });
#endif

        int asked = 0;
        auto segment = claim_single_instance(key, [&] {
            ++asked;
            if (retry)
                holder.reset();
            return retry;
        });
        QCOMPARE(bool(segment), claimed);
        QCOMPARE(asked, questions);
        if (!claimed)
            return;
#ifdef _WIN32
        QVERIFY(!free_to_claim(key));
        segment.reset();
        QVERIFY(free_to_claim(key));
#else
        if (before == Before::other_user) {
            // Still there: avoided under a new key, not removed.
            shmid_ds other{};
            QCOMPARE(shmctl(left, IPC_STAT, &other), 0);
            QCOMPARE(other.shm_perm.uid, other_user->pw_uid);
        }

        struct stat file {};
        QCOMPARE(stat(QFile::encodeName(key_file).constData(), &file), 0);
        QCOMPARE(file.st_mode & 07777, 0600u);
        QCOMPARE(file.st_uid, getuid());
        const int id = segment_id(key_file);
        QVERIFY(id != -1);
        QVERIFY(id != left);
        shmid_ds own{};
        QCOMPARE(shmctl(id, IPC_STAT, &own), 0);
        QCOMPARE(own.shm_perm.mode & 0777, 0600u);
        QCOMPARE(own.shm_perm.uid, getuid());
        QCOMPARE(own.shm_nattch, shmatt_t(1));

        // The last copy to go takes its segment and file with it.
        segment.reset();
        QCOMPARE(shmctl(id, IPC_STAT, &own), -1);
        QVERIFY(!QFile::exists(key_file));
#endif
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
