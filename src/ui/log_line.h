#pragma once
#include <QString>
#include <chrono>

namespace korvane {

// "2026-01-02 13:45:12.345": local time, milliseconds cut off, never rounded.
QString format_log_timestamp(std::chrono::system_clock::time_point when);

// "[{timestamp}] {direction}: {hex_data}"
QString format_log_line(const QString& timestamp, const QString& direction,
                        const QString& hex_data);

}  // namespace korvane
