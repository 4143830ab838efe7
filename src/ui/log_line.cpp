/*
 * Turns a point in time into the log's local-time stamp and joins stamp, direction and hex into a
 * line. LogStamper gives the same stamp as format_log_timestamp() but calls it only when the
 * second changes, filling in the milliseconds itself. Both split the time at the second below it,
 * so the two agree before 1970 too.
 */
#include "ui/log_line.h"

#include <ctime>

namespace korvane {

QString format_log_timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<microseconds>(when.time_since_epoch());
    auto whole_seconds = duration_cast<seconds>(since_epoch);
    // duration_cast cuts towards zero, so one microsecond before 1970 gives 0 s and -1 us; the
    // step below makes that -1 s and 999999 us, shown as .999.
    auto micros = since_epoch - whole_seconds;
    if (micros.count() < 0) {  // before 1970: keep the fraction positive
        whole_seconds -= seconds(1);
        micros += seconds(1);
    }
    const std::time_t t = static_cast<std::time_t>(whole_seconds.count());
    std::tm local{};
#ifdef _WIN32
    // The Windows function takes its arguments in the opposite order to localtime_r.
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    return QStringLiteral("%1-%2-%3 %4:%5:%6.%7")
        .arg(local.tm_year + 1900, 4, 10, QLatin1Char('0'))
        .arg(local.tm_mon + 1, 2, 10, QLatin1Char('0'))
        .arg(local.tm_mday, 2, 10, QLatin1Char('0'))
        .arg(local.tm_hour, 2, 10, QLatin1Char('0'))
        .arg(local.tm_min, 2, 10, QLatin1Char('0'))
        .arg(local.tm_sec, 2, 10, QLatin1Char('0'))
        .arg(static_cast<int>(micros.count() / 1000), 3, 10, QLatin1Char('0'));
}

QString format_log_line(const QString& timestamp, const QString& direction,
                        const QString& hex_data) {
    return QLatin1Char('[') + timestamp + QStringLiteral("] ") + direction + QStringLiteral(": ") +
           hex_data;
}

void LogStamper::append_to(QByteArray& line, std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<microseconds>(when.time_since_epoch());
    // Before 1970 as well: the second below, the fraction above it.
    const auto second = floor<seconds>(since_epoch);
    // An empty second_ differs from any second, so the first call fills the cache.
    if (second_ != second) {
        second_ = second;
        // The first 19 characters are the stamp up to the seconds, without ".345".
        date_and_time_ = format_log_timestamp(when).left(19).toLatin1();
    }
    const int ms = static_cast<int>((since_epoch - second).count() / 1000);
    // For 345 ms: 3, then 34 % 10 = 4, then 345 % 10 = 5. The array has no closing zero, so sizeof
    // is the four characters to append.
    const char fraction[] = {'.', char('0' + ms / 100), char('0' + ms / 10 % 10),
                             char('0' + ms % 10)};
    line += date_and_time_;
    line.append(fraction, sizeof fraction);
}

}  // namespace korvane
