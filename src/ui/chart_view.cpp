// The chart's layout (legend on top, value axis on the left, time below),
// its painting in separate steps, and the mouse: hover, wheel zoom, drag pan.
#include "ui/chart_view.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "values/value_axis.h"

namespace korvane {

using values::ValueAxis;
using values::ValueHistory;

namespace {

// Distinct from each other on white, and none of them red: red marks a
// failed poll.
const std::array<QColor, 10> line_palette = {
    QColor(0x1f, 0x77, 0xb4),  // blue
    QColor(0xff, 0x7f, 0x0e),  // orange
    QColor(0x2c, 0xa0, 0x2c),  // green
    QColor(0x94, 0x67, 0xbd),  // purple
    QColor(0x8c, 0x56, 0x4b),  // brown
    QColor(0xe3, 0x77, 0xc2),  // pink
    QColor(0x17, 0xbe, 0xcf),  // cyan
    QColor(0xbc, 0xbd, 0x22),  // olive
    QColor(0x39, 0x3b, 0x79),  // indigo
    QColor(0x7b, 0x41, 0x73),  // plum
};
const QColor grid_colour(232, 232, 232);
const QColor frame_colour(176, 176, 176);
const QColor text_colour(64, 64, 64);
const QColor faint_text_colour(128, 128, 128);
const QColor gap_mark_colour(214, 39, 40);
const QColor gap_band_colour(214, 39, 40, 40);
const QColor hover_colour(128, 128, 128);

constexpr int margin = 6;
constexpr int swatch_size = 10;
constexpr int gap_mark_height = 4;
// The marks of a value that is not drawn: a triangle this high at the edge
// it lies beyond (the infinities), a dashed line across the plot (NaN).
constexpr int infinity_mark_height = 4;
constexpr int nan_dash_px = 3;
// Value ticks at least this far apart.
constexpr int value_tick_spacing_px = 40;
// The value axis is fitted to the view cut into this many columns: the same
// minimum and maximum as at full width, from coarser buckets.
constexpr std::size_t axis_fit_columns = 200;
// The hover box reaches this far for a line's nearest point.
constexpr int hover_reach_px = 8;
constexpr qint64 shortest_view_ms = 1000;
constexpr qint64 longest_view_ms = qint64(20) * 366 * 24 * 3600 * 1000;
// Steps of the time axis that read as round on a clock; beyond a day, days.
constexpr qint64 day_ms = 86'400'000;
constexpr qint64 time_steps_ms[] = {
    100,         200,         500,          1000,         2000,          5000,
    10'000,      15'000,      30'000,       60'000,       120'000,       300'000,
    600'000,     900'000,     1'800'000,    3'600'000,    7'200'000,     10'800'000,
    21'600'000,  43'200'000,  day_ms,       2 * day_ms,   7 * day_ms,    14 * day_ms,
    30 * day_ms, 91 * day_ms, 182 * day_ms, 365 * day_ms, 3650 * day_ms,
};

QString time_format(qint64 step_ms) {
    if (step_ms < 1000)
        return QStringLiteral("HH:mm:ss.zzz");
    if (step_ms < 60'000)
        return QStringLiteral("HH:mm:ss");
    if (step_ms < day_ms)
        return QStringLiteral("HH:mm");
    return QStringLiteral("yyyy-MM-dd");
}

QString no_value_text() {
    return QString(QChar(0x2014));
}

}  // namespace

struct ChartView::Frame {
    qint64 from = 0;  // the first and the last time shown
    qint64 to = 0;
    QRect plot;
    ValueAxis axis{0, 1, 2};
    bool values_in_view = false;
    // Values that are not drawn lie in view: NaN, Infinity, -Infinity.
    bool nan_in_view = false;
    bool plus_infinity_in_view = false;
    bool minus_infinity_in_view = false;
    struct LegendItem {
        QRect swatch;  // empty: no room for it
        QPoint text_at;
        QString text;
    };
    std::vector<LegendItem> legend;
    struct Tick {
        int at;  // y of a value, x of a time
        QString label;
    };
    std::vector<Tick> value_ticks;
    std::vector<Tick> time_ticks;

    // The view's columns are over [from, to + 1): the last time is shown.
    qint64 end() const { return to + 1; }
    int column_of(qint64 t) const {
        const qint64 length = end() - from;
        // Far outside the view a column is only "left" or "right" of it.
        const qint64 clamped = std::clamp(t, from - 2 * length, end() + 2 * length);
        return int(values::floor_div((clamped - from) * plot.width(), length));
    }
    qint64 time_of(int x) const {
        const qint64 length = end() - from;
        return from + (qint64(x - plot.left()) * length + length / 2) / plot.width();
    }
    int y_of(double v) const {
        if (!std::isfinite(v))
            return v > 0 ? plot.top() : plot.bottom();
        const double y = plot.bottom() - axis.fraction(v) * (plot.height() - 1);
        return int(std::lround(std::clamp(y, -1e6, 1e6)));
    }
};

ChartView::ChartView(const ValueHistory& history, QWidget* parent)
    : QWidget(parent), history_(history) {
    value_text_ = [](double v) { return QString::number(v, 'g', 10); };
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 120);
}

QSize ChartView::sizeHint() const {
    return QSize(640, 320);
}

QColor ChartView::line_color(int line_index) {
    return line_palette[std::size_t(line_index) % line_palette.size()];
}

QColor ChartView::gap_color() {
    return gap_mark_colour;
}

void ChartView::set_lines(std::vector<Line> lines) {
    lines_ = std::move(lines);
    update();
}

void ChartView::set_latest_texts(std::vector<QString> by_series) {
    // Drawn with the next refresh, as the numbers are.
    latest_texts_ = std::move(by_series);
}

void ChartView::set_value_text(std::function<QString(double)> text) {
    value_text_ = std::move(text);
    update();
}

void ChartView::set_note(QString note) {
    note_ = std::move(note);
    update();
}

void ChartView::set_span(std::optional<qint64> span_ms) {
    span_ms_ = span_ms;
    if (!following_) {
        // Paused: the same end, the new length.
        if (span_ms_)
            paused_from_ = paused_to_ - std::max(*span_ms_, shortest_view_ms);
        else if (!history_.empty())
            paused_from_ = std::min(qint64(history_.first_time()), paused_to_ - shortest_view_ms);
    }
    update();
}

void ChartView::pause() {
    if (!following_)
        return;
    std::tie(paused_from_, paused_to_) = view_range();
    set_following(false);
    update();
}

void ChartView::follow() {
    set_following(true);
    update();
}

void ChartView::refresh() {
    if (following_ && isVisible())
        update();
}

void ChartView::set_following(bool following) {
    if (following_ == following)
        return;
    following_ = following;
    emit following_changed(following_);
}

void ChartView::show_range(qint64 from, qint64 to) {
    if (to - from < shortest_view_ms) {
        const qint64 middle = from + (to - from) / 2;
        from = middle - shortest_view_ms / 2;
        to = from + shortest_view_ms;
    }
    if (to - from > longest_view_ms)
        from = to - longest_view_ms;
    paused_from_ = from;
    paused_to_ = to;
    set_following(false);
    update();
}

std::pair<qint64, qint64> ChartView::view_range() const {
    if (!following_)
        return {paused_from_, paused_to_};
    const qint64 last =
        history_.empty() ? QDateTime::currentMSecsSinceEpoch() : qint64(history_.last_time());
    qint64 first = last - span_ms_.value_or(60'000);
    if (!span_ms_ && !history_.empty())
        first = qint64(history_.first_time());
    return {std::min(first, last - shortest_view_ms), last};
}

ChartView::Frame ChartView::layout() const {
    Frame f;
    std::tie(f.from, f.to) = view_range();
    const QFontMetrics fm = fontMetrics();

    // The legend, in rows across the top, a quarter of the height at most.
    const int row_height = std::max(fm.height(), swatch_size) + 2;
    const int max_rows = std::max(1, height() / 4 / row_height);
    int x = margin;
    int y = margin;
    int rows = 1;
    for (const Line& line : lines_) {
        const std::optional<double> latest = history_.latest(line.series);
        const bool exact =
            latest && line.series < latest_texts_.size() && !latest_texts_[line.series].isEmpty();
        Frame::LegendItem item;
        item.text = line.name + QStringLiteral("  ") +
                    (exact    ? latest_texts_[line.series]
                     : latest ? value_text_(*latest)
                              : no_value_text());
        const int w = swatch_size + 4 + fm.horizontalAdvance(item.text) + 14;
        if (x > margin && x + w > width() - margin) {
            x = margin;
            y += row_height;
            ++rows;
        }
        if (rows <= max_rows) {
            item.swatch = QRect(x, y + (row_height - swatch_size) / 2, swatch_size, swatch_size);
            item.text_at =
                QPoint(x + swatch_size + 4, y + (row_height - fm.height()) / 2 + fm.ascent());
            x += w;
        }
        f.legend.push_back(item);
    }
    const int top =
        lines_.empty() ? margin + 2 : margin + std::min(rows, max_rows) * row_height + 4;
    const int bottom = height() - margin - fm.height() - 3;

    // The values in view, fitted to round ticks with a little headroom; NaN
    // and the infinities are in no column's minimum or maximum, only marked.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (const Line& line : lines_) {
        if (line.step) {
            lo = std::min(lo, 0.0);
            hi = std::max(hi, 1.0);
        }
        for (const auto& c : history_.columns(line.series, f.from, f.end(), axis_fit_columns)) {
            f.nan_in_view = f.nan_in_view || c.nan;
            f.plus_infinity_in_view = f.plus_infinity_in_view || c.plus_infinity;
            f.minus_infinity_in_view = f.minus_infinity_in_view || c.minus_infinity;
            if (!c.has_value)
                continue;
            f.values_in_view = true;
            lo = std::min(lo, c.min);
            hi = std::max(hi, c.max);
        }
    }
    const int plot_height = std::max(10, bottom - top + 1);
    f.axis = ValueAxis(lo, hi, plot_height / value_tick_spacing_px);

    std::vector<QString> value_labels;
    int label_width = 0;
    for (const ValueAxis::Tick& tick : f.axis.ticks()) {
        value_labels.push_back(QString::fromStdString(tick.label));
        label_width = std::max(label_width, fm.horizontalAdvance(value_labels.back()));
    }
    const int left = margin + label_width + 6;
    const int right = std::max(left + 10, width() - margin - 4);
    f.plot = QRect(QPoint(left, top), QPoint(right, top + plot_height - 1));
    for (std::size_t i = 0; i < value_labels.size(); ++i)
        f.value_ticks.push_back({f.y_of(f.axis.ticks()[i].value), value_labels[i]});

    // Time: round steps of the local clock, a label's width apart at least.
    const qint64 length = f.end() - f.from;
    const int time_label_width = fm.horizontalAdvance(QStringLiteral("00:00:00.000")) + 16;
    qint64 step = time_steps_ms[std::size(time_steps_ms) - 1];
    for (qint64 candidate : time_steps_ms) {
        if (candidate * f.plot.width() >= qint64(time_label_width) * length) {
            step = candidate;
            break;
        }
    }
    while (step * f.plot.width() < qint64(time_label_width) * length)
        step *= 2;
    const QString format = time_format(step);
    const qint64 offset_ms = qint64(QDateTime::fromMSecsSinceEpoch(f.from).offsetFromUtc()) * 1000;
    for (qint64 t = (values::floor_div(f.from + offset_ms, step) + 1) * step - offset_ms; t <= f.to;
         t += step)
        f.time_ticks.push_back(
            {f.plot.left() + f.column_of(t), QDateTime::fromMSecsSinceEpoch(t).toString(format)});
    return f;
}

void ChartView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const Frame frame = layout();
    paint_axes(painter, frame);
    paint_plot(painter, frame);
    paint_legend(painter, frame);
    paint_texts(painter, frame);
    paint_hover(painter, frame);
}

void ChartView::paint_axes(QPainter& painter, const Frame& f) const {
    const QFontMetrics fm = fontMetrics();
    painter.setPen(text_colour);
    for (const Frame::Tick& tick : f.value_ticks)
        painter.drawText(
            QRect(margin, tick.at - fm.height() / 2, f.plot.left() - margin - 6, fm.height()),
            Qt::AlignRight | Qt::AlignVCenter, tick.label);
    for (const Frame::Tick& tick : f.time_ticks) {
        const int half = fm.horizontalAdvance(tick.label) / 2 + 1;
        if (tick.at - half < 0 || tick.at + half >= width())
            continue;  // it would be cut at the edge
        painter.drawText(QRect(tick.at - half, f.plot.bottom() + 3, 2 * half, fm.height()),
                         Qt::AlignHCenter | Qt::AlignTop, tick.label);
    }
    // The frame, just outside the plot.
    painter.setPen(frame_colour);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(f.plot.adjusted(-1, -1, 0, 0));
}

namespace {

// Pixels of one colour into an RGB32 image, clipped to it. Qt's raster
// engine fills a rectangle one pixel wide scanline by scanline, at about
// 0.4 us a rectangle: 8 lines of 800 columns took 2.5 ms that way.
class Pixels {
public:
    explicit Pixels(QImage& image)
        : bits_(reinterpret_cast<QRgb*>(image.bits())),
          stride_(image.bytesPerLine() / int(sizeof(QRgb))),
          width_(image.width()),
          height_(image.height()) {}

    // The rectangle from (x0, y0) to (x1, y1), both included, clipped to the image.
    void fill(int x0, int x1, int y0, int y1, QRgb colour) {
        if (x0 > x1)
            std::swap(x0, x1);
        if (y0 > y1)
            std::swap(y0, y1);
        x0 = std::max(x0, 0);
        x1 = std::min(x1, width_ - 1);
        y0 = std::max(y0, 0);
        y1 = std::min(y1, height_ - 1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                bits_[std::ptrdiff_t(y) * stride_ + x] = colour;
    }
    // Bresenham's line, for a line over columns without values.
    void line(int x0, int y0, int x1, int y1, QRgb colour) {
        const int dx = std::abs(x1 - x0);
        const int dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1;
        const int sy = y0 < y1 ? 1 : -1;
        int error = dx + dy;
        for (;;) {
            if (x0 >= 0 && x0 < width_ && y0 >= 0 && y0 < height_)
                bits_[std::ptrdiff_t(y0) * stride_ + x0] = colour;
            if (x0 == x1 && y0 == y1)
                return;
            const int e2 = 2 * error;
            if (e2 >= dy) {
                error += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                error += dx;
                y0 += sy;
            }
        }
    }

private:
    QRgb* bits_;
    int stride_;
    int width_;
    int height_;
};

}  // namespace

void ChartView::paint_plot(QPainter& painter, const Frame& f) {
    const int width = f.plot.width();
    if (plot_image_.size() != f.plot.size())
        plot_image_ = QImage(f.plot.size(), QImage::Format_RGB32);
    // Plot coordinates: column k at x = k, the plot's top at y = 0.
    const int top = f.plot.top();

    std::vector<std::vector<ValueHistory::Column>> columns;
    columns.reserve(lines_.size());
    for (const Line& line : lines_)
        columns.push_back(history_.columns(line.series, f.from, f.end(), std::size_t(width)));

    // Failed polls are the history's, the same for every series.
    std::vector<bool> gap(std::size_t(width), false);
    if (!columns.empty()) {
        // Columns that no poll fell in, between two with failed polls, are
        // part of the same failure (polls come less often than columns).
        int last_gap = -1;
        for (int k = 0; k < width; ++k) {
            const ValueHistory::Column& c = columns[0][std::size_t(k)];
            if (c.gap) {
                for (int j = last_gap + 1; last_gap >= 0 && j < k; ++j)
                    gap[std::size_t(j)] = true;
                gap[std::size_t(k)] = true;
                last_gap = k;
            } else if (c.has_value) {
                last_gap = -1;
            }
        }
    } else {
        for (qint64 t : history_.gaps(f.from, f.end())) {
            const int k = f.column_of(t);
            if (k >= 0 && k < width)
                gap[std::size_t(k)] = true;
        }
    }

    {
        QPainter back(&plot_image_);
        back.fillRect(plot_image_.rect(), Qt::white);
        back.setPen(grid_colour);
        for (const Frame::Tick& tick : f.value_ticks)
            back.drawLine(0, tick.at - top, width - 1, tick.at - top);
        for (const Frame::Tick& tick : f.time_ticks)
            back.drawLine(tick.at - f.plot.left(), 0, tick.at - f.plot.left(), f.plot.height());
        // A light band over each run of failed polls' columns, a pixel
        // wider on each side so that a single one shows.
        for (int k = 0; k < width;) {
            if (!gap[std::size_t(k)]) {
                ++k;
                continue;
            }
            const int first = k;
            while (k < width && gap[std::size_t(k)])
                ++k;
            back.fillRect(QRect(first - 1, 0, k - first + 2, f.plot.height()), gap_band_colour);
        }
    }

    // Per column a stroke from the minimum to the maximum; between columns
    // a line through the last values, but never across a failed poll. From
    // a column to the next that line is a part of the next one's stroke (a
    // step line's too).
    Pixels pixels(plot_image_);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const QRgb colour = line_color(int(i)).rgb();
        const bool step = lines_[i].step;
        int previous_k = 0;
        int previous_y = 0;
        bool has_previous = false;
        bool broken = false;
        for (int k = 0; k < width; ++k) {
            const ValueHistory::Column& c = columns[i][std::size_t(k)];
            // No line across a failed poll, nor across a value that is no
            // number: where the line was then is not known.
            const bool unknown = c.gap || c.nan || c.plus_infinity || c.minus_infinity;
            if (unknown)
                broken = true;
            if (!c.has_value)
                continue;
            const int y = f.y_of(c.last) - top;
            int stroke_top = f.y_of(c.max) - top;
            int stroke_bottom = f.y_of(c.min) - top;
            if (has_previous && !broken) {
                if (step || previous_k == k - 1) {
                    stroke_top = std::min(stroke_top, previous_y);
                    stroke_bottom = std::max(stroke_bottom, previous_y);
                    if (previous_k < k - 1)
                        pixels.fill(previous_k, k - 1, previous_y, previous_y, colour);
                } else {
                    pixels.line(previous_k, previous_y, k, y, colour);
                }
            }
            pixels.fill(k, k, stroke_top, stroke_bottom, colour);
            previous_k = k;
            previous_y = y;
            has_previous = true;
            broken = unknown;
        }
    }

    // Values that are not drawn, marked in their line's colour where they
    // lie: Infinity beyond the top edge, -Infinity beyond the bottom, NaN
    // as a dashed line from top to bottom.
    const int bottom = f.plot.height() - 1;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const QRgb colour = line_color(int(i)).rgb();
        for (int k = 0; k < width; ++k) {
            const ValueHistory::Column& c = columns[i][std::size_t(k)];
            if (c.nan) {
                for (int y = 0; y <= bottom; y += 2 * nan_dash_px)
                    pixels.fill(k, k, y, std::min(bottom, y + nan_dash_px - 1), colour);
            }
            for (int row = 0; row < infinity_mark_height; ++row) {
                if (c.plus_infinity)
                    pixels.fill(k - row, k + row, row, row, colour);
                if (c.minus_infinity)
                    pixels.fill(k - row, k + row, bottom - row, bottom - row, colour);
            }
        }
    }

    // The failed polls' marks along the bottom edge, over everything.
    const QRgb mark = gap_mark_colour.rgb();
    for (int k = 0; k < width; ++k) {
        if (!gap[std::size_t(k)])
            continue;
        pixels.fill(k - 1, k + 1, f.plot.height() - gap_mark_height, f.plot.height() - 1, mark);
    }
    painter.drawImage(f.plot.topLeft(), plot_image_);
}

void ChartView::paint_legend(QPainter& painter, const Frame& f) const {
    for (std::size_t i = 0; i < f.legend.size(); ++i) {
        const Frame::LegendItem& item = f.legend[i];
        if (item.swatch.isEmpty())
            continue;
        painter.fillRect(item.swatch, line_color(int(i)));
        painter.setPen(text_colour);
        painter.drawText(item.text_at, item.text);
    }
}

void ChartView::paint_texts(QPainter& painter, const Frame& f) const {
    QString middle;
    if (lines_.empty()) {
        middle = note_.isEmpty() ? tr("No values yet") : note_;
    } else {
        const bool any_value = std::any_of(lines_.begin(), lines_.end(), [&](const Line& line) {
            return history_.latest(line.series).has_value();
        });
        if (!any_value)
            middle = tr("No values yet");
        else if (!f.values_in_view)
            middle = tr("No values in this time");
        if (!note_.isEmpty()) {
            painter.setPen(faint_text_colour);
            painter.drawText(f.plot.adjusted(4, 2, -4, -2), Qt::AlignRight | Qt::AlignTop, note_);
        }
        const QString marks = marks_note(f);
        if (!marks.isEmpty()) {
            painter.setPen(faint_text_colour);
            painter.drawText(f.plot.adjusted(4 + 2 * infinity_mark_height, 2, -4, -2),
                             Qt::AlignLeft | Qt::AlignTop, marks);
        }
    }
    if (!middle.isEmpty()) {
        painter.setPen(faint_text_colour);
        painter.drawText(f.plot, Qt::AlignCenter, middle);
    }
}

QString ChartView::marks_note(const Frame& f) {
    QStringList kinds;
    if (f.nan_in_view)
        kinds << tr("NaN (dashed)");
    if (f.plus_infinity_in_view)
        kinds << tr("Infinity (top)");
    if (f.minus_infinity_in_view)
        kinds << tr("-Infinity (bottom)");
    return kinds.isEmpty() ? QString() : tr("Not drawn: %1").arg(kinds.join(QStringLiteral(", ")));
}

QStringList ChartView::hover_texts(const Frame& f, int x) const {
    const qint64 t = f.time_of(x);
    const qint64 reach =
        std::max<qint64>(1, (f.end() - f.from) * hover_reach_px / std::max(1, f.plot.width()));
    std::optional<qint64> shown_time;
    QStringList texts;
    for (const Line& line : lines_) {
        // The nearest poll's value as it came: NaN and the infinities by name.
        const auto point = history_.nearest(line.series, t, reach);
        if (point && !shown_time)
            shown_time = point->t;
        texts.append(line.name + QStringLiteral(": ") +
                     (point ? value_text_(point->value) : no_value_text()));
    }
    texts.prepend(QDateTime::fromMSecsSinceEpoch(shown_time.value_or(t))
                      .toString(QStringLiteral("HH:mm:ss.zzz")));
    return texts;
}

void ChartView::paint_hover(QPainter& painter, const Frame& f) const {
    if (!hover_ || !f.plot.contains(*hover_) || history_.empty())
        return;
    const int x = hover_->x();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(hover_colour, 0, Qt::DashLine));
    painter.drawLine(x, f.plot.top(), x, f.plot.bottom());
    const QStringList texts = hover_texts(f, x);

    const QFontMetrics fm = fontMetrics();
    int text_width = 0;
    for (const QString& text : texts)
        text_width = std::max(text_width, fm.horizontalAdvance(text));
    const int row = fm.height();
    const int box_width = text_width + swatch_size + 16;
    const int box_height = int(texts.size()) * row + 8;
    int left = x + 12;
    if (left + box_width > f.plot.right())
        left = x - 12 - box_width;
    const QRect box(left, f.plot.top() + 8, box_width, box_height);
    painter.fillRect(box, QColor(255, 255, 255, 230));
    painter.setPen(frame_colour);
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    for (int i = 0; i < texts.size(); ++i) {
        const int top = box.top() + 4 + i * row;
        if (i > 0)
            painter.fillRect(
                QRect(box.left() + 4, top + (row - swatch_size) / 2, swatch_size, swatch_size),
                line_color(i - 1));
        painter.setPen(text_colour);
        painter.drawText(QPoint(box.left() + swatch_size + 10, top + fm.ascent()), texts[i]);
    }
}

QRect ChartView::plot_rect() const {
    return layout().plot;
}

QStringList ChartView::value_labels() const {
    QStringList labels;
    for (const Frame::Tick& tick : layout().value_ticks)
        labels << tick.label;
    return labels;
}

QString ChartView::marks_note() const {
    return marks_note(layout());
}

QStringList ChartView::hover_texts(int x) const {
    return hover_texts(layout(), x);
}

int ChartView::x_of(qint64 t) const {
    const Frame f = layout();
    return f.plot.left() + f.column_of(t);
}

int ChartView::y_of(double v) const {
    return layout().y_of(v);
}

QRect ChartView::legend_swatch(int line_index) const {
    const Frame f = layout();
    if (line_index < 0 || std::size_t(line_index) >= f.legend.size())
        return {};
    return f.legend[std::size_t(line_index)].swatch;
}

QString ChartView::legend_text(int line_index) const {
    const Frame f = layout();
    if (line_index < 0 || std::size_t(line_index) >= f.legend.size())
        return {};
    return f.legend[std::size_t(line_index)].text;
}

void ChartView::wheelEvent(QWheelEvent* event) {
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) {
        event->ignore();
        return;
    }
    const Frame f = layout();
    const qint64 at = std::clamp(f.time_of(int(event->position().x())), f.from, f.to);
    // Each notch shows 80 % of the time before it (in) or 125 % (out).
    const double factor = std::pow(0.8, steps);
    show_range(at - qint64(std::llround(double(at - f.from) * factor)),
               at + qint64(std::llround(double(f.to - at) * factor)));
    event->accept();
}

void ChartView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && plot_rect().contains(event->position().toPoint())) {
        drag_x_ = event->position().toPoint().x();
        drag_range_ = view_range();
    }
    QWidget::mousePressEvent(event);
}

void ChartView::mouseMoveEvent(QMouseEvent* event) {
    hover_ = event->position().toPoint();
    if (drag_x_ && (event->buttons() & Qt::LeftButton)) {
        const int dx = event->position().toPoint().x() - *drag_x_;
        if (dx != 0) {
            const auto [from, to] = drag_range_;
            const qint64 shift = qint64(dx) * (to + 1 - from) / std::max(1, plot_rect().width());
            show_range(from - shift, to - shift);
        }
    }
    update();
}

void ChartView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        drag_x_.reset();
    QWidget::mouseReleaseEvent(event);
}

void ChartView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        follow();
}

void ChartView::leaveEvent(QEvent* event) {
    hover_.reset();
    update();
    QWidget::leaveEvent(event);
}

}  // namespace korvane
