#include "ui/log_lines.h"

#include <QIODevice>
#include <algorithm>

namespace korvane {

void LogLines::append(QByteArray text, bool note) {
    longest_ = std::max(longest_, text.size());
    lines_.push_back(LogLine{std::move(text), note, std::nullopt, QString()});
}

void LogLines::mark_last(LineMark mark, QString fault) {
    if (lines_.empty()) {
        return;
    }
    lines_.back().mark = mark;
    lines_.back().fault = std::move(fault);
}

qsizetype LogLines::keep_at_most(qsizetype keep) {
    const qsizetype excess = std::max<qsizetype>(0, size() - std::max<qsizetype>(0, keep));
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(excess));
    return excess;
}

void LogLines::clear() {
    // A deque keeps its blocks through clear(): a new one gives them back.
    std::deque<LogLine>().swap(lines_);
    longest_ = 0;
}

bool LogLines::write(QIODevice& device) const {
    bool first = true;
    for (const LogLine& line : lines_) {
        if (!first && device.write("\n", 1) != 1) {
            return false;
        }
        first = false;
        if (device.write(line.text) != line.text.size()) {
            return false;
        }
    }
    return true;
}

}  // namespace korvane
