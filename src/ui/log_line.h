#pragma once
#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>

namespace korvane {

// "2026-01-02 13:45:12.345": local time, milliseconds cut off, never rounded.
QString format_log_timestamp(std::chrono::system_clock::time_point when);

// "[{timestamp}] {direction}: {hex_data}"
QString format_log_line(const QString& timestamp, const QString& direction,
                        const QString& hex_data);

// format_log_timestamp for one line after another, as Latin-1: the date and
// the time are worked out once a second, the milliseconds for each line.
class LogStamper {
public:
    void append_to(QByteArray& line, std::chrono::system_clock::time_point when);

private:
    std::optional<std::chrono::seconds> second_;
    QByteArray date_and_time_;  // "2026-01-02 13:45:12"
};

}  // namespace korvane
