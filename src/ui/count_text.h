#pragma once
// A count with its noun, as the window's texts put it: "1 line", "0 lines",
// "2 lines".
#include <QString>

namespace korvane {

inline QString counted(qint64 count, const QString& one, const QString& many) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

}  // namespace korvane
