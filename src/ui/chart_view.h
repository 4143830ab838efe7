#pragma once
// The chart of the polled values, drawn with QPainter from the kept values
// (values::ValueHistory), which it only reads. Time runs left to right in the
// wall clock's time of day; the value axis fits what is in view. Each pixel
// column is one stroke from its minimum to its maximum and a line through
// the last values, so the cost follows the width and no spike is lost; no
// line crosses a failed poll, whose place is marked in red. The value axis
// (values::ValueAxis) fits the numbers in view; NaN and the infinities are
// left out of it and marked where they lie, in their line's colour.
//
//   ChartPanel --add()--> ValueHistory <--columns()-- ChartView::paintEvent
//   ChartPanel --refresh()--> ChartView (repaints while following the live end)
//
// Following shows the last `span` before the newest poll; pause() freezes the
// view where it is, the wheel zooms around the cursor and a drag pans (both
// pause); follow() goes back to the live end.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "values/value_history.h"

class QPainter;

namespace korvane {

class ChartView : public QWidget {
    Q_OBJECT
public:
    struct Line {
        std::size_t series;  // in the history
        QString name;        // in the legend, e.g. the register "100"
        bool step;           // bits: a step line of 0 and 1
    };

    explicit ChartView(const values::ValueHistory& history, QWidget* parent = nullptr);

    // One line a shown value, coloured by its index.
    void set_lines(std::vector<Line> lines);
    const std::vector<Line>& lines() const { return lines_; }
    // How a value reads in the legend and the hover box.
    void set_value_text(std::function<QString(double)> text);
    // The legend's latest value of each series as the table shows it, where
    // the drawn number is not exact (a 64-bit integer); empty: from the number.
    void set_latest_texts(std::vector<QString> by_series);
    // A remark the window makes, e.g. "ASCII values are not drawn": in the
    // middle when no line is drawn, else in a corner.
    void set_note(QString note);

    // The time shown while following, in ms; none: everything kept.
    void set_span(std::optional<qint64> span_ms);
    void pause();
    void follow();
    bool following() const { return following_; }
    // After each poll: repaints while following and shown.
    void refresh();

    // The first and the last time shown (ms since the epoch).
    std::pair<qint64, qint64> view_range() const;

    // Where things are drawn, for the tests and for the window's export.
    QRect plot_rect() const;
    int x_of(qint64 t) const;
    int y_of(double v) const;
    // The value axis's labels, from the bottom up.
    QStringList value_labels() const;
    // What the marks of values that are not drawn mean, for the kinds in
    // view ("Not drawn: NaN (dashed), Infinity (top)"); empty with none.
    QString marks_note() const;
    // What the hover box says at x: the time, then each line's nearest value.
    QStringList hover_texts(int x) const;
    // Empty for a line that the legend has no room for.
    QRect legend_swatch(int line_index) const;
    // What the legend says of a line: its name and latest value.
    QString legend_text(int line_index) const;
    static QColor line_color(int line_index);
    // The mark of a failed poll at the plot's bottom edge.
    static QColor gap_color();

    QSize sizeHint() const override;

signals:
    void following_changed(bool following);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Frame;
    // Everything a paint places, but the lines themselves.
    Frame layout() const;
    void paint_axes(QPainter& painter, const Frame& frame) const;
    // The inside of the plot: grid, failed polls, lines.
    void paint_plot(QPainter& painter, const Frame& frame);
    void paint_legend(QPainter& painter, const Frame& frame) const;
    void paint_hover(QPainter& painter, const Frame& frame) const;
    QStringList hover_texts(const Frame& frame, int x) const;
    static QString marks_note(const Frame& frame);
    void paint_texts(QPainter& painter, const Frame& frame) const;
    // Pauses at the given range (a zoom or a pan).
    void show_range(qint64 from, qint64 to);
    void set_following(bool following);

    const values::ValueHistory& history_;
    std::vector<Line> lines_;
    std::function<QString(double)> value_text_;
    std::vector<QString> latest_texts_;
    QString note_;
    std::optional<qint64> span_ms_ = 60'000;
    bool following_ = true;
    qint64 paused_from_ = 0;
    qint64 paused_to_ = 0;
    std::optional<QPoint> hover_;
    std::optional<int> drag_x_;
    std::pair<qint64, qint64> drag_range_;
    QImage plot_image_;  // kept from paint to paint
};

}  // namespace korvane
