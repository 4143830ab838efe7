#pragma once
#include <QStringList>

namespace korvane {

// The serial ports present, by the names they are opened with, in the
// platform's order; then, on Linux, the virtual ports that tools like socat
// make (a /dev/tty* link to a pseudo-terminal), in name order.
QStringList scan_serial_ports();

}  // namespace korvane
