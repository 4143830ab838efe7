#pragma once
#include <QStringList>

namespace korvane {

// The serial ports present, by the names they are opened with: on Linux in
// the platform's order, then the virtual ports that tools like socat make (a
// /dev/tty* link to a pseudo-terminal), in name order; on Windows the COM
// ports that the system lists, in natural order.
QStringList scan_serial_ports();

// The names sorted as a person counts: COM2 before COM10, a number within a
// name by its value, the letters around it without regard to case.
QStringList in_natural_order(QStringList names);

}  // namespace korvane
