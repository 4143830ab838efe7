/*
 * Lists ports under the names used to open them: the system location of each one Qt reports, then
 * on Linux pseudo-terminals linked as /dev/tty*, skipping paths already present.
 */
#include "ui/port_scan.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

namespace korvane {

QStringList scan_serial_ports() {
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        names.append(info.systemLocation());
    }
#ifdef Q_OS_LINUX
    const QDir dev(QStringLiteral("/dev"));
    const QFileInfoList entries =
        dev.entryInfoList({QStringLiteral("tty*")},
                          QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (!entry.isSymLink()) {
            continue;
        }
        // Follows the whole chain of links. A dangling link gives an empty path, which fails the
        // test below.
        const QString target = entry.canonicalFilePath();
        if (target.startsWith(QLatin1String("/dev/pts/")) &&
            !names.contains(entry.absoluteFilePath())) {
            names.append(entry.absoluteFilePath());
        }
    }
#endif
    return names;
}

}  // namespace korvane
