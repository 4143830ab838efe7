#pragma once
// The Qt tests' lists for the Qt-free support: arguments and environments of
// a Process, the lines of a tap.

#include <QProcessEnvironment>
#include <QStringList>
#include <string>
#include <vector>

namespace korvane::test {

inline std::vector<std::string> to_strings(const QStringList& list) {
    std::vector<std::string> strings;
    for (const QString& item : list)
        strings.push_back(item.toStdString());
    return strings;
}

inline std::vector<std::string> to_strings(const QProcessEnvironment& environment) {
    return to_strings(environment.toStringList());
}

inline QStringList to_qt(const std::vector<std::string>& strings) {
    QStringList list;
    for (const std::string& item : strings)
        list << QString::fromStdString(item);
    return list;
}

}  // namespace korvane::test
