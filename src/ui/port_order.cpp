#include <QStringView>
#include <algorithm>

#include "ui/port_scan.h"

namespace korvane {
namespace {

bool is_digit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Negative, 0 or positive as a comes before, with or after b.
int compare_naturally(QStringView a, QStringView b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            // Two runs of digits, by value: without their leading zeros the
            // longer is the larger, and of two as long the first digit that
            // differs tells.
            while (i < a.size() && a[i] == QLatin1Char('0'))
                ++i;
            while (j < b.size() && b[j] == QLatin1Char('0'))
                ++j;
            const qsizetype a_end = std::find_if_not(a.begin() + i, a.end(), is_digit) - a.begin();
            const qsizetype b_end = std::find_if_not(b.begin() + j, b.end(), is_digit) - b.begin();
            if (a_end - i != b_end - j)
                return a_end - i < b_end - j ? -1 : 1;
            if (const int order = a.sliced(i, a_end - i).compare(b.sliced(j, b_end - j)))
                return order;
            i = a_end;
            j = b_end;
            continue;
        }
        const QChar x = a[i].toCaseFolded();
        const QChar y = b[j].toCaseFolded();
        if (x != y)
            return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Equal but for case or leading zeros: the plain text decides, so the
    // order holds for any input.
    return a.compare(b);
}

}  // namespace

QStringList in_natural_order(QStringList names) {
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return compare_naturally(a, b) < 0;
    });
    return names;
}

}  // namespace korvane
