#pragma once
// Puts the tap's lines into the traffic log's view: each TX or RX line
// stamped and written as "[{timestamp}] {direction}: {hex_data}", the feed's
// count of what it held back as a line of its own, a failed request's mark
// onto the line before it; the oldest go past Keep.

#include <QString>
#include <vector>

#include "link/traffic_feed.h"
#include "ui/log_line.h"

namespace korvane {

class LogView;

class ModbusLogger {
public:
    explicit ModbusLogger(LogView* view) : view_(view) {}

    // One line, stamped now: "TX" and "RX" only; other directions change nothing.
    void log_traffic(const QString& direction, const QString& hex_data);
    // The tap's lines as the feed gives them, stamped when the tap said them.
    void append(const std::vector<TapLine>& lines);

    LogView* view() const { return view_; }

private:
    LogView* const view_;
    LogStamper stamper_;
    // Each line is written here, then copied into the log.
    QByteArray line_;
};

}  // namespace korvane
