// The chart, judged by its pixels at the places its geometry names: a flat
// line where its value is, no line across a failed poll but its mark, the
// legend's colours, a spike at a zoomed-out span, a step line of bits; and
// following, pausing, zooming and panning through the range it shows.
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "ui/chart_view.h"
#include "values/value_format.h"

using namespace korvane;
using values::ValueHistory;
using Values = std::vector<std::optional<double>>;

namespace {

// 2023-11-14 22:13:20 UTC; the chart shows local time, which no check reads.
constexpr qint64 t_end = 1'700'000'000'000;
constexpr qint64 second = 1000;
constexpr qint64 minute = 60 * second;
constexpr qint64 hour = 60 * minute;

// Polls every `step` ms over [from, to], every series at value(t).
template <class Value>
void fill(ValueHistory& history, qint64 from, qint64 to, qint64 step, Value value) {
    for (qint64 t = from; t <= to; t += step)
        history.add(t, Values(history.series_count(), value(t)));
}

QImage shot(ChartView& view) {
    return view.grab().toImage();
}

bool is(const QImage& image, int x, int y, const QColor& colour) {
    return image.pixelColor(x, y).rgb() == colour.rgb();
}

constexpr double most = std::numeric_limits<double>::max();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Float64 from four registers, high word first.
double float64(std::uint64_t bits) {
    return std::bit_cast<double>(bits);
}

// The rows of plot column x that hold `colour`.
int count_in_column(const QImage& image, const QRect& plot, int x, const QColor& colour) {
    int n = 0;
    for (int y = plot.top(); y <= plot.bottom(); ++y)
        n += is(image, x, y, colour) ? 1 : 0;
    return n;
}

// A chart of 800 x 400 following the given span.
struct Chart {
    ValueHistory history;
    ChartView view;
    explicit Chart(std::size_t series, std::size_t budget = ValueHistory::default_budget_bytes)
        : history(budget), view(history) {
        history.start(series);
        view.resize(800, 400);
    }
};

}  // namespace

class TestChartView : public QObject {
    Q_OBJECT
private slots:
    void flat_line_data() {
        QTest::addColumn<double>("value");
        QTest::newRow("5") << 5.0;
        QTest::newRow("-3.25") << -3.25;
        QTest::newRow("1000000") << 1e6;
        QTest::newRow("0") << 0.0;
        QTest::newRow("65535") << 65535.0;
    }
    void flat_line() {
        QFETCH(double, value);
        Chart chart(1);
        fill(chart.history, t_end - 2 * minute, t_end, 100, [&](qint64) { return value; });
        chart.view.set_lines({{0, "100", false}});
        chart.view.set_span(minute);
        const QImage image = shot(chart.view);
        const QRect plot = chart.view.plot_rect();
        const int y = chart.view.y_of(value);
        // A flat line gets a range of its own: it lies well inside the plot.
        QVERIFY2(y > plot.top() + 10 && y < plot.bottom() - 10, qPrintable(QString::number(y)));
        for (qint64 t = t_end - minute + 2 * second; t <= t_end; t += 5 * second) {
            const int x = chart.view.x_of(t);
            QVERIFY(plot.contains(x, y));
            QVERIFY2(is(image, x, y, ChartView::line_color(0)),
                     qPrintable(QStringLiteral("at %1, %2").arg(x).arg(y)));
            QVERIFY(!is(image, x, y - 5, ChartView::line_color(0)));
            QVERIFY(!is(image, x, y + 5, ChartView::line_color(0)));
        }
    }

    void no_line_across_a_gap_data() {
        QTest::addColumn<qint64>("gap_from");  // before t_end
        QTest::addColumn<qint64>("gap_to");
        QTest::newRow("3 s of failed polls") << 30 * second << 27 * second;
        QTest::newRow("one failed poll") << 20 * second << 20 * second;
    }
    void no_line_across_a_gap() {
        QFETCH(qint64, gap_from);
        QFETCH(qint64, gap_to);
        const qint64 first_failed = t_end - gap_from;
        const qint64 last_failed = t_end - gap_to;
        Chart chart(1);
        for (qint64 t = t_end - minute; t <= t_end; t += 100) {
            if (t >= first_failed && t <= last_failed)
                chart.history.add_gap(t);
            else
                chart.history.add(t, Values{10.0});
        }
        chart.view.set_lines({{0, "100", false}});
        chart.view.set_span(minute);
        const QImage image = shot(chart.view);
        const QRect plot = chart.view.plot_rect();
        const QColor line = ChartView::line_color(0);

        // The gap's own columns: no line colour from top to bottom, the mark
        // at the bottom edge, a light red band above it.
        const int x_first = chart.view.x_of(first_failed);
        const int x_last = chart.view.x_of(last_failed);
        for (int x = x_first; x <= x_last; ++x) {
            // A column that also holds a good poll has its own stroke.
            if (x != x_first && x != x_last)
                QCOMPARE(count_in_column(image, plot, x, line), 0);
            QVERIFY(is(image, x, plot.bottom(), ChartView::gap_color()));
            const QColor band = image.pixelColor(x, plot.top() + plot.height() / 4);
            QVERIFY2(band.red() > band.green() + 15 && band.red() > 200, qPrintable(band.name()));
        }
        // One band across the whole failure, not stripes (no time tick lies
        // inside it).
        for (int x = x_first + 2; x < x_last; ++x)
            QCOMPARE(image.pixelColor(x, plot.top() + plot.height() / 4),
                     image.pixelColor(x_first + 1, plot.top() + plot.height() / 4));
        if (x_first == x_last) {
            // One failed poll between two good ones: its column holds none.
            QCOMPARE(count_in_column(image, plot, x_first, line), 0);
        }
        // On either side the line is there, and no mark.
        const int y = chart.view.y_of(10);
        for (qint64 t : {first_failed - second, last_failed + second}) {
            const int x = chart.view.x_of(t);
            QVERIFY(is(image, x, y, line));
            QVERIFY(!is(image, x, plot.bottom(), ChartView::gap_color()));
        }
    }

    // Two flat lines at far apart values, up to the ends of a double: each
    // is drawn where the axis says, the higher one above, and the axis reads
    // as numbers.
    void values_at_the_ends_of_a_double_data() {
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::newRow("registers FFE1 CCF3 85EB C8A0 and 7FE1 CCF3 85EB C8A0")
            << float64(0xFFE1CCF385EBC8A0) << float64(0x7FE1CCF385EBC8A0);
        QTest::newRow("-DBL_MAX and DBL_MAX") << -most << most;
        QTest::newRow("0 and DBL_MAX") << 0.0 << most;
        QTest::newRow("-DBL_MAX and -1") << -most << -1.0;
        QTest::newRow("a denormal and 1") << std::numeric_limits<double>::denorm_min() << 1.0;
    }
    void values_at_the_ends_of_a_double() {
        QFETCH(double, low);
        QFETCH(double, high);
        Chart chart(2);
        for (qint64 t = t_end - minute; t <= t_end; t += 100)
            chart.history.add(t, Values{low, high});
        chart.view.set_lines({{0, "0", false}, {1, "4", false}});
        const QImage image = shot(chart.view);
        const QRect plot = chart.view.plot_rect();
        const QStringList labels = chart.view.value_labels();
        QVERIFY2(labels.size() >= 2, qPrintable(labels.join(' ')));
        for (const QString& label : labels) {
            bool ok = false;
            label.toDouble(&ok);
            QVERIFY2(ok, qPrintable(labels.join(' ')));
        }
        QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());
        const int y_low = chart.view.y_of(low);
        const int y_high = chart.view.y_of(high);
        QVERIFY2(y_low > plot.center().y() && y_low <= plot.bottom(),
                 qPrintable(QString::number(y_low)));
        QVERIFY2(y_high < plot.center().y() && y_high >= plot.top(),
                 qPrintable(QString::number(y_high)));
        for (qint64 t = t_end - minute + 5 * second; t < t_end; t += 10 * second) {
            const int x = chart.view.x_of(t);
            QVERIFY2(is(image, x, y_low, ChartView::line_color(0)), qPrintable(QString::number(x)));
            QVERIFY2(is(image, x, y_high, ChartView::line_color(1)),
                     qPrintable(QString::number(x)));
        }
    }

    // NaN and the infinities are left out of the axis and marked where they
    // lie in their line's colour, apart from a failed poll's red; the hover
    // box names them, and a note says what the marks mean.
    void values_that_are_not_drawn() {
        Chart chart(1);
        const qint64 start = t_end - minute;
        const qint64 at_plus = start + 10 * second;
        const qint64 at_minus = start + 25 * second;
        const qint64 at_nan = start + 40 * second;
        fill(chart.history, start, t_end, 100, [&](qint64 t) {
            return t == at_plus    ? infinity
                   : t == at_minus ? -infinity
                   : t == at_nan   ? std::numeric_limits<double>::quiet_NaN()
                                   : 5.0;
        });
        chart.view.set_lines({{0, "100", false}});
        chart.view.set_value_text([](double v) {
            return QString::fromStdString(values::number_text(values::Format::float64, v));
        });
        chart.view.set_span(minute);
        const QImage image = shot(chart.view);
        const QRect plot = chart.view.plot_rect();
        const QColor line = ChartView::line_color(0);

        // The axis is the numbers' alone: 5 in the middle.
        const int y = chart.view.y_of(5);
        QVERIFY2(std::abs(y - plot.center().y()) < plot.height() / 4,
                 qPrintable(chart.view.value_labels().join(' ')));
        QVERIFY(is(image, chart.view.x_of(start + 5 * second), y, line));

        const int x_plus = chart.view.x_of(at_plus);
        const int x_minus = chart.view.x_of(at_minus);
        const int x_nan = chart.view.x_of(at_nan);
        QVERIFY(is(image, x_plus, plot.top(), line));
        QVERIFY(!is(image, x_plus, plot.bottom(), line));
        QVERIFY(is(image, x_minus, plot.bottom(), line));
        QVERIFY(!is(image, x_minus, plot.top(), line));
        // A dashed line from the top to the bottom.
        const int dashed = count_in_column(image, plot, x_nan, line);
        QVERIFY2(dashed > plot.height() / 3 && dashed < plot.height(),
                 qPrintable(QString::number(dashed)));
        for (const int x : {x_plus, x_minus, x_nan}) {
            for (int row : {plot.top(), plot.bottom(), plot.center().y()})
                QVERIFY(!is(image, x, row, ChartView::gap_color()));
        }
        QCOMPARE(chart.view.marks_note(),
                 QString("Not drawn: NaN (dashed), Infinity (top), -Infinity (bottom)"));

        QCOMPARE(chart.view.hover_texts(x_plus).value(1), QString("100: Infinity"));
        QCOMPARE(chart.view.hover_texts(x_minus).value(1), QString("100: -Infinity"));
        QCOMPARE(chart.view.hover_texts(x_nan).value(1), QString("100: NaN"));
        QCOMPARE(chart.view.hover_texts(chart.view.x_of(start + 5 * second)).value(1),
                 QString("100: 5.0"));

        // Out of view, no note.
        chart.view.set_span(10 * second);
        QCOMPARE(chart.view.marks_note(), QString());
    }

    void legend_swatches() {
        Chart chart(3);
        fill(chart.history, t_end - minute, t_end, 500, [](qint64 t) { return double(t % 7); });
        chart.view.set_lines({{0, "100", false}, {1, "101", false}, {2, "102", false}});
        const QImage image = shot(chart.view);
        std::vector<QColor> seen;
        for (int i = 0; i < 3; ++i) {
            const QRect swatch = chart.view.legend_swatch(i);
            QVERIFY(!swatch.isEmpty());
            QVERIFY(!chart.view.plot_rect().intersects(swatch));
            QVERIFY(is(image, swatch.center().x(), swatch.center().y(), ChartView::line_color(i)));
            seen.push_back(ChartView::line_color(i));
        }
        QVERIFY(seen[0] != seen[1] && seen[1] != seen[2] && seen[0] != seen[2]);
        QVERIFY(chart.view.legend_swatch(3).isEmpty());
    }

    void palette_is_distinct() {
        for (int i = 0; i < 8; ++i) {
            for (int j = i + 1; j < 8; ++j)
                QVERIFY(ChartView::line_color(i) != ChartView::line_color(j));
            QVERIFY(ChartView::line_color(i) != ChartView::gap_color());
            QVERIFY(ChartView::line_color(i) != QColor(Qt::white));
        }
    }

    void spike_at_a_zoomed_out_span() {
        // A flat line at 5 polled every 100 ms for 6 hours, one poll at 500
        // two hours in; kept in a small budget, so by the end the spike lies
        // in coarse buckets. The chart shows everything kept.
        Chart chart(1, 32 * 1024);
        const qint64 start = t_end - 6 * hour;
        const qint64 spike = start + 2 * hour + 12'300;
        fill(chart.history, start, t_end, 100, [&](qint64 t) { return t == spike ? 500.0 : 5.0; });
        chart.view.set_lines({{0, "100", false}});
        chart.view.set_span(std::nullopt);
        QCOMPARE(chart.view.view_range(), std::make_pair(start, t_end));
        const QImage image = shot(chart.view);
        const QRect plot = chart.view.plot_rect();
        const QColor line = ChartView::line_color(0);
        const int x = chart.view.x_of(spike);
        // Its column's stroke goes from the line up to the spike.
        for (double v : {500.0, 250.0, 5.0}) {
            const int y = chart.view.y_of(v);
            QVERIFY(plot.contains(x, y));
            QVERIFY2(is(image, x, y, line), qPrintable(QString::number(v)));
        }
        // Far from it the line stays flat.
        const int far = chart.view.x_of(start + 4 * hour);
        QVERIFY(!is(image, far, chart.view.y_of(500), line));
        QVERIFY(is(image, far, chart.view.y_of(5), line));
    }

    void step_line_of_bits() {
        // A coil: 1 for 10 s, 0 for 10 s, and so on, polled every 100 ms.
        Chart chart(1);
        const qint64 start = t_end - minute;
        const auto bit = [&](qint64 t) {
            return ((t - start) / (10 * second)) % 2 == 0 ? 1.0 : 0.0;
        };
        fill(chart.history, start, t_end, 100, bit);
        chart.view.set_lines({{0, "0", true}});
        chart.view.set_span(minute);
        const QImage image = shot(chart.view);
        const QColor line = ChartView::line_color(0);
        const int y0 = chart.view.y_of(0);
        const int y1 = chart.view.y_of(1);
        QVERIFY(y0 - y1 > 50);
        for (int k = 0; k < 6; ++k) {
            const qint64 middle = start + k * 10 * second + 5 * second;
            const int x = chart.view.x_of(middle);
            QVERIFY(is(image, x, bit(middle) == 1 ? y1 : y0, line));
            QVERIFY(!is(image, x, bit(middle) == 1 ? y0 : y1, line));
            // A step, not a slope: nothing halfway in a level stretch.
            QVERIFY(!is(image, x, (y0 + y1) / 2, line));
        }
        // At a change the line goes straight up or down.
        const int x_change = chart.view.x_of(start + 10 * second);
        QVERIFY(is(image, x_change, (y0 + y1) / 2, line));
    }

    void empty_states_say_so() {
        // Text in the middle of the plot: dark pixels where nothing else is drawn.
        const auto has_text_in_middle = [](ChartView& view) {
            const QImage image = shot(view);
            const QRect plot = view.plot_rect();
            const QRect middle(plot.center().x() - 80, plot.center().y() - 12, 160, 24);
            for (int y = middle.top(); y <= middle.bottom(); ++y) {
                for (int x = middle.left(); x <= middle.right(); ++x) {
                    if (image.pixelColor(x, y).lightness() < 180)
                        return true;
                }
            }
            return false;
        };
        Chart empty(1);
        empty.view.set_lines({{0, "100", false}});
        QVERIFY(has_text_in_middle(empty.view));

        // Values drawn away from the middle (a coil that stays on): no text.
        Chart drawn(1);
        fill(drawn.history, t_end - minute, t_end, 100, [](qint64) { return 1.0; });
        drawn.view.set_lines({{0, "0", true}});
        QVERIFY(!has_text_in_middle(drawn.view));

        // Nothing to draw but the window's note.
        Chart ascii(1);
        fill(ascii.history, t_end - minute, t_end, 100, [](qint64) { return 1.0; });
        ascii.view.set_note("ASCII values are not drawn");
        QVERIFY(has_text_in_middle(ascii.view));
    }

    void hover_draws_a_cursor_and_a_box() {
        Chart chart(1);
        fill(chart.history, t_end - minute, t_end, 100, [](qint64) { return 3.0; });
        chart.view.set_lines({{0, "100", false}});
        const QImage before = shot(chart.view);
        const QRect plot = chart.view.plot_rect();
        const QPoint at(plot.left() + plot.width() / 3, plot.center().y());
        QMouseEvent move(QEvent::MouseMove, at, chart.view.mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&chart.view, &move);
        const QImage after = shot(chart.view);
        int changed_in_cursor_column = 0;
        for (int y = plot.top(); y <= plot.bottom(); ++y)
            changed_in_cursor_column += before.pixel(at.x(), y) != after.pixel(at.x(), y) ? 1 : 0;
        QVERIFY(changed_in_cursor_column > plot.height() / 4);
        // The box beside it, somewhere near the top.
        int changed_beside = 0;
        for (int y = plot.top(); y < plot.top() + 80; ++y) {
            for (int x = at.x() + 4; x < at.x() + 200; ++x)
                changed_beside += before.pixel(x, y) != after.pixel(x, y) ? 1 : 0;
        }
        QVERIFY(changed_beside > 200);
        QVERIFY(chart.view.following());  // hovering changes nothing
    }

    void follows_pauses_and_spans() {
        Chart chart(1);
        fill(chart.history, t_end - 2 * hour, t_end, 1000, [](qint64) { return 1.0; });
        chart.view.set_lines({{0, "100", false}});
        QSignalSpy changes(&chart.view, &ChartView::following_changed);

        chart.view.set_span(minute);
        QVERIFY(chart.view.following());
        QCOMPARE(chart.view.view_range(), std::make_pair(t_end - minute, t_end));
        chart.view.set_span(10 * minute);
        QCOMPARE(chart.view.view_range(), std::make_pair(t_end - 10 * minute, t_end));
        chart.view.set_span(std::nullopt);
        QCOMPARE(chart.view.view_range(), std::make_pair(t_end - 2 * hour, t_end));
        chart.view.set_span(hour);
        QCOMPARE(chart.view.view_range(), std::make_pair(t_end - hour, t_end));

        // Following moves with the data.
        chart.history.add(t_end + 5000, Values{2.0});
        chart.view.refresh();
        QCOMPARE(chart.view.view_range(), std::make_pair(t_end + 5000 - hour, t_end + 5000));

        // Paused, it stays where it was while data goes on arriving.
        chart.view.pause();
        QVERIFY(!chart.view.following());
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.last().at(0).toBool(), false);
        chart.history.add(t_end + 9000, Values{3.0});
        chart.view.refresh();
        QCOMPARE(chart.view.view_range(), std::make_pair(t_end + 5000 - hour, t_end + 5000));
        chart.view.pause();
        QCOMPARE(changes.count(), 1);

        // A span while paused keeps the end.
        chart.view.set_span(minute);
        QCOMPARE(chart.view.view_range(), std::make_pair(t_end + 5000 - minute, t_end + 5000));

        chart.view.follow();
        QVERIFY(chart.view.following());
        QCOMPARE(changes.count(), 2);
        QCOMPARE(changes.last().at(0).toBool(), true);
        QCOMPARE(chart.view.view_range(), std::make_pair(t_end + 9000 - minute, t_end + 9000));
    }

    void wheel_zooms_around_the_cursor_and_drag_pans() {
        Chart chart(1);
        fill(chart.history, t_end - hour, t_end, 1000, [](qint64) { return 1.0; });
        chart.view.set_lines({{0, "100", false}});
        chart.view.set_span(10 * minute);
        QSignalSpy changes(&chart.view, &ChartView::following_changed);
        const QRect plot = chart.view.plot_rect();

        // One notch in, at the plot's middle: 80 % of the time, the middle stays.
        const QPoint middle = plot.center();
        const auto [from, to] = chart.view.view_range();
        const qint64 at_middle =
            from + qint64(middle.x() - plot.left()) * (to + 1 - from) / plot.width();
        QWheelEvent wheel(middle, chart.view.mapToGlobal(middle), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&chart.view, &wheel);
        QVERIFY(!chart.view.following());
        QCOMPARE(changes.count(), 1);
        const auto [zoomed_from, zoomed_to] = chart.view.view_range();
        QVERIFY(std::abs((zoomed_to - zoomed_from) - 8 * minute) < 2 * second);
        // The time under the cursor is still under it, within a column.
        const qint64 column_ms = (to - from) / plot.width() + 1;
        QVERIFY(std::abs((at_middle - zoomed_from) * 10 - (at_middle - from) * 8) < 10 * column_ms);

        // A drag of 100 px to the right shows earlier times by 100 px' worth.
        const QPoint press = plot.center();
        const QPoint release = press + QPoint(100, 0);
        QMouseEvent down(QEvent::MouseButtonPress, press, chart.view.mapToGlobal(press),
                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&chart.view, &down);
        QMouseEvent drag(QEvent::MouseMove, release, chart.view.mapToGlobal(release), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&chart.view, &drag);
        QMouseEvent up(QEvent::MouseButtonRelease, release, chart.view.mapToGlobal(release),
                       Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&chart.view, &up);
        const auto [panned_from, panned_to] = chart.view.view_range();
        const qint64 shift = 100 * (zoomed_to + 1 - zoomed_from) / plot.width();
        QCOMPARE(panned_from, zoomed_from - shift);
        QCOMPARE(panned_to, zoomed_to - shift);
        QCOMPARE(changes.count(), 1);

        // A double click follows again.
        QMouseEvent twice(QEvent::MouseButtonDblClick, press, chart.view.mapToGlobal(press),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&chart.view, &twice);
        QVERIFY(chart.view.following());
        QCOMPARE(chart.view.view_range(), std::make_pair(t_end - 10 * minute, t_end));
    }
};

QTEST_MAIN(TestChartView)
#include "tst_chart_view.moc"
