#pragma once
// The traffic log's view: its kept lines (LogLines), one a row, painted only
// where they are in sight, so that a log of Keep's lines costs its rows and
// no layout of its own. It follows new lines only while it is at its end and
// not paused; scrolled up it stays on the lines in view, even as the oldest
// go. A failed request's last line shows in its mark's colour, with the
// fault as its tool tip. Rows are selected with the mouse (Shift extends)
// and copied as text.

#include <QAbstractScrollArea>

#include "ui/log_lines.h"

namespace korvane {

class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int default_keep = 100000;

    explicit LogView(QWidget* parent);

    // The lines; after a change, lines_changed() says what it was.
    LogLines& lines() { return lines_; }
    const LogLines& lines() const { return lines_; }
    // `added` lines came at the end and `gone` went from the start.
    void lines_changed(qsizetype added, qsizetype gone);

    // At most this many lines are kept; the oldest go at once.
    void set_keep(int lines);
    int keep() const { return keep_; }
    // Paused, the view stays still; lines are still taken.
    void set_paused(bool paused);
    bool paused() const { return paused_; }
    // To the newest line, following again, paused no more.
    void go_to_end();
    void clear();

    bool following() const { return at_end_ && !paused_; }
    // The oldest lines gone since the last clear, to keep Keep's.
    qint64 dropped() const { return dropped_; }
    // Lines that came while the view did not follow.
    qint64 unseen() const { return unseen_; }

    // The line at this point of the viewport, or -1; its rectangle there.
    int line_at(const QPoint& pos) const;
    QRect line_rect(int line) const;
    int top_line() const;
    // Every line, "\n" between them; the lines selected, the same way.
    QString plain_text() const;
    QString selected_text() const;
    void select_all();
    void copy() const;

    static QColor mark_colour(LineMark mark);

signals:
    // Lines dropped or unseen, following, paused.
    void counts_changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void measure_font();
    int line_height() const;
    int rows_in_view() const;
    void update_scroll_bars();
    void user_scrolled();
    void to_end();
    // The row under the mouse, held within the lines.
    int row_for(int y) const;

    LogLines lines_;
    int keep_ = default_keep;
    bool paused_ = false;
    // The user left the view at its end, or went back to it.
    bool at_end_ = true;
    qint64 dropped_ = 0;
    qint64 unseen_ = 0;
    // The rows selected: from anchor_ to current_, or none (-1).
    int anchor_ = -1;
    int current_ = -1;
    // A character's width, and whether every character has it.
    int char_width_ = 8;
    bool fixed_pitch_ = true;
};

}  // namespace korvane
