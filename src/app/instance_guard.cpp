#include "app/instance_guard.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include "app/segment_owner_posix.h"
#endif

namespace korvane {

namespace {

#ifdef Q_OS_UNIX
constexpr QFileDevice::Permissions owner_only = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool uses_key_file(const QSharedMemory& segment) {
    return segment.key().isEmpty() && !segment.nativeKey().isEmpty();
}

// Qt makes a missing key file readable by the group; made here first, it is
// the user's alone. The last detach removes it, so each claim makes it again.
void make_key_file(const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, owner_only))
        return;
    if (file.exists())
        QFile::setPermissions(path, owner_only);
}

// ftok keeps only part of the key file's inode, so another user's segment can
// sit under this user's key. Root could attach to it and, were it left by a
// killed copy, remove it; so the owner is asked, not the attach.
bool held_by_another_user(const QSharedMemory& segment) {
    return uses_key_file(segment) &&
           segment_of_another_user(QFile::encodeName(segment.nativeKey()).toStdString());
}

// A new file gives another key. The old one stays until the new one is made,
// so their inodes differ.
bool renew_key_file(const QSharedMemory& segment) {
    const QString path = segment.nativeKey();
    const QString old = path + QStringLiteral(".old");
    QFile::remove(old);
    if (!QFile::rename(path, old))
        return false;
    make_key_file(path);
    QFile::remove(old);
    return true;
}
#endif

// A new object for each try: in Qt 6.4 one with a native key fails every
// call after its first failed create.
std::unique_ptr<QSharedMemory> segment_for(const QString& key) {
    auto segment = std::make_unique<QSharedMemory>();
    set_user_key(*segment, key);
    return segment;
}

std::unique_ptr<QSharedMemory> create(const QString& key) {
    auto segment = segment_for(key);
#ifdef Q_OS_UNIX
    if (uses_key_file(*segment))
        make_key_file(segment->nativeKey());
#endif
    if (!segment->create(1))
        return nullptr;
    return segment;
}

}  // namespace

bool ask_to_retry() {
    const auto answer = QMessageBox::warning(
        nullptr, QStringLiteral("Korvane is already running"),
        QStringLiteral("The application is already running in another window.\n\n"
                       "Please close the other window first and click 'Retry' to open this one, "
                       "or click 'Cancel' to exit."),
        QMessageBox::Retry | QMessageBox::Cancel);
    return answer == QMessageBox::Retry;
}

void set_user_key(QSharedMemory& segment, const QString& key) {
#ifdef Q_OS_UNIX
    // The runtime folder is the user's alone (mode 0700); without one the
    // guard holds for the whole machine, as Qt's own key does.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) {
        segment.setNativeKey(QDir(runtime).filePath(key));
        return;
    }
#endif
    segment.setKey(key);
}

std::unique_ptr<QSharedMemory> claim_single_instance(const QString& key, const RetryQuestion& ask) {
#ifdef Q_OS_UNIX
    int renewals = 0;
#endif
    while (true) {
        if (auto segment = create(key)) {
            return segment;
        }
        const auto probe = segment_for(key);
#ifdef Q_OS_UNIX
        if (renewals < 8 && held_by_another_user(*probe) && renew_key_file(*probe)) {
            ++renewals;
            continue;
        }
#endif
        // The last detach of a segment whose holder is gone removes it.
        probe->attach();
        probe->detach();
        if (auto segment = create(key)) {
            return segment;
        }
        if (!ask()) {
            return nullptr;
        }
    }
}

}  // namespace korvane
