#pragma once
// The traffic log in its view: stamped lines appended in batches, at most
// `keep` of them (the oldest go first, counted), a failed request's last line
// marked in colour with its fault as the line's tool tip, and a view that
// follows new lines only while it is at the end and not paused.

#include <QObject>
#include <QString>
#include <vector>

#include "link/traffic_feed.h"

class QIODevice;
class QPlainTextEdit;
class QPoint;
class QWidget;

namespace korvane {

class ModbusLogger : public QObject {
    Q_OBJECT
public:
    static constexpr int default_keep = 100000;

    explicit ModbusLogger(QPlainTextEdit* view, QObject* parent = nullptr);

    // One line, stamped now: "TX" and "RX" only; other directions change nothing.
    void log_traffic(const QString& direction, const QString& hex_data);
    // The tap's lines as the feed gives them, stamped when the tap said them;
    // a mark goes onto the line before it.
    void append(const std::vector<TapLine>& lines);

    // At most this many lines are kept; the oldest go at once.
    void set_keep(int lines);
    int keep() const { return keep_; }
    // Paused, the view stays still; lines are still taken.
    void set_paused(bool paused);
    bool paused() const { return paused_; }
    // To the newest line, following again, paused no more.
    void go_to_end();
    void clear();

    int lines() const;
    // The oldest lines gone since the last clear, to keep `keep`.
    qint64 dropped() const { return dropped_; }
    // Lines that came while the view did not follow.
    qint64 unseen() const { return unseen_; }
    bool following() const { return at_end_ && !paused_; }
    // The fault of the marked line at this point of the view, or nothing.
    QString fault_at(const QPoint& pos) const;

    // Every kept line, a block at a time, "\n" between lines and none after
    // the last (a file in text mode writes the system's line end). False when
    // the device took a write short.
    bool write_lines(QIODevice& device) const;

signals:
    // Lines dropped or unseen, following, paused.
    void counts_changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void user_scrolled();
    void to_end();
    // Drops the oldest lines past `keep`; how many.
    int trim(bool follow);
    void counts(qint64 dropped, qint64 unseen);

    QPlainTextEdit* const view_;
    QWidget* const viewport_;
    int keep_ = default_keep;
    bool paused_ = false;
    // The user left the view at its end (or went back to it).
    bool at_end_ = true;
    qint64 dropped_ = 0;
    qint64 unseen_ = 0;
};

}  // namespace korvane
