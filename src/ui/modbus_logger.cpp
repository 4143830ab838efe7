#include "ui/modbus_logger.h"

#include <optional>

#include "link/log_callback.h"
#include "ui/log_view.h"

namespace korvane {
namespace {

std::optional<LineMark> mark_named(const std::string& direction) {
    if (direction == tap_direction::timed_out) {
        return LineMark::timed_out;
    }
    if (direction == tap_direction::exception) {
        return LineMark::exception;
    }
    if (direction == tap_direction::fault) {
        return LineMark::fault;
    }
    return std::nullopt;
}

}  // namespace

void ModbusLogger::log_traffic(const QString& direction, const QString& hex_data) {
    append({TapLine{direction.toStdString(), hex_data.toStdString(),
                    std::chrono::system_clock::now()}});
}

void ModbusLogger::append(const std::vector<TapLine>& batch) {
    LogLines& lines = view_->lines();
    qsizetype added = 0;
    bool marked = false;
    for (const TapLine& line : batch) {
        if (const std::optional<LineMark> mark = mark_named(line.direction)) {
            // The tap says a request failed after its last line.
            lines.mark_last(*mark, QString::fromStdString(line.text));
            marked = true;
            continue;
        }
        const bool traffic =
            line.direction == tap_direction::tx || line.direction == tap_direction::rx;
        const bool note = line.direction == tap_direction::not_shown;
        if (!traffic && !note) {
            continue;  // INFO and ERROR are dropped on purpose: the log shows only the wire
        }
        // "[{timestamp}] {direction}: {hex_data}", as format_log_line writes
        // it; the feed's count in place of a direction and hex.
        line_.resize(0);  // keeps its room
        line_ += '[';
        stamper_.append_to(line_, line.when);
        line_ += "] ";
        if (traffic) {
            line_.append(line.direction.data(), qsizetype(line.direction.size()));
            line_ += ": ";
        }
        line_.append(line.text.data(), qsizetype(line.text.size()));
        lines.append(line_, note);
        ++added;
    }
    if (added > 0 || marked) {
        view_->lines_changed(added, lines.keep_at_most(view_->keep()));
    }
}

}  // namespace korvane
