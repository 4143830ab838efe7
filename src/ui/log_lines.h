#pragma once
// The traffic log's kept lines, without widgets: at most Keep of them, the
// oldest dropped first, each as the text it is shown and saved as, and the
// mark of a failed request's last line. A ring of lines, not a text document:
// dropping the oldest costs the same however many are kept.

#include <QByteArray>
#include <QString>
#include <deque>
#include <optional>

class QIODevice;

namespace korvane {

// How a failed request's last line is marked.
enum class LineMark { timed_out, exception, fault };

struct LogLine {
    QByteArray text;    // a stamp, a direction and hex: Latin-1, as saved
    bool note = false;  // the feed's count of what it held back, not the wire
    std::optional<LineMark> mark;
    QString fault;  // the mark's text
};

class LogLines {
public:
    void append(QByteArray text, bool note = false);
    // The last line gets the mark; an empty log takes none.
    void mark_last(LineMark mark, QString fault);
    // Drops the oldest lines past `keep`; how many went.
    qsizetype keep_at_most(qsizetype keep);
    void clear();

    qsizetype size() const { return static_cast<qsizetype>(lines_.size()); }
    bool empty() const { return lines_.empty(); }
    const LogLine& at(qsizetype i) const { return lines_[static_cast<std::size_t>(i)]; }
    // Characters of the longest line kept since the last clear.
    qsizetype longest() const { return longest_; }

    // Every line, "\n" between them and none after the last (a file in text
    // mode writes the system's line end). False when the device took a
    // write short.
    bool write(QIODevice& device) const;

private:
    std::deque<LogLine> lines_;
    qsizetype longest_ = 0;
};

}  // namespace korvane
