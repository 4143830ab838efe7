// The chart without a slave: the redraw of an 800 x 400 chart of 8 values
// polled every 10 ms for an hour, following a span of an hour (the median of
// repeated redraws into an image), and the memory of the kept values of 125
// values polled every 10 ms for 24 simulated hours. Then, with Google
// Benchmark, the redraw and the columns it asks for alone.
//   bench_chart [--short] [Google Benchmark options]
// --short: fewer redraws and one simulated hour: a check that it runs.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "bench_args.h"
#include "ui/chart_view.h"

using namespace korvane;
using values::ValueHistory;

namespace {

constexpr qint64 t_end = 1'700'000'000'000;
constexpr qint64 scan_ms = 10;
constexpr qint64 hour_ms = 3'600'000;
constexpr int chart_series = 8;
constexpr int many_series = 125;

// Values that move as a table of registers does: slow waves, a counter, noise.
void poll_into(ValueHistory& history, qint64 t, std::vector<std::optional<double>>& values) {
    for (std::size_t s = 0; s < values.size(); ++s) {
        const double phase = double(t) / (2000.0 + 700.0 * double(s));
        values[s] = s % 3 == 0   ? 1000 + 500 * std::sin(phase)
                    : s % 3 == 1 ? double((t / 1000 + qint64(s)) % 100)
                                 : double((t * 7919 + qint64(s) * 104729) % 4096);
    }
    history.add(t, values);
}

void fill(ValueHistory& history, qint64 from, qint64 to) {
    std::vector<std::optional<double>> values(history.series_count());
    for (qint64 t = from; t <= to; t += scan_ms)
        poll_into(history, t, values);
}

ChartView* bench_view = nullptr;
const ValueHistory* bench_history = nullptr;

void BM_ChartRedraw(benchmark::State& state) {
    QImage image(bench_view->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        bench_view->render(&image);
}
BENCHMARK(BM_ChartRedraw)->Unit(benchmark::kMillisecond);

// What one redraw asks of the history: 8 lines of 800 columns over the hour.
void BM_Columns8x800(benchmark::State& state) {
    for (auto _ : state) {
        for (int s = 0; s < chart_series; ++s)
            benchmark::DoNotOptimize(
                bench_history->columns(std::size_t(s), t_end - hour_ms, t_end + 1, 800));
    }
}
BENCHMARK(BM_Columns8x800)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    bench::Args args = bench::parse_args(argc, argv);
    int count = args.count();
    QApplication app(count, args.rest.data());

    ValueHistory history;
    history.start(chart_series);
    fill(history, t_end - hour_ms, t_end);
    ChartView view(history);
    view.resize(800, 400);
    std::vector<ChartView::Line> lines;
    for (int s = 0; s < chart_series; ++s)
        lines.push_back({std::size_t(s), QString::number(100 + s), false});
    view.set_lines(std::move(lines));
    view.set_span(hour_ms);
    bench_view = &view;
    bench_history = &history;

    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    const int redraws = args.brief ? 20 : 200;
    std::vector<double> ms;
    view.render(&image);  // the first builds the font caches
    for (int i = 0; i < redraws; ++i) {
        QElapsedTimer timer;
        timer.start();
        view.render(&image);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("chart redraw: %.2f ms\n", ms[ms.size() / 2]);
    std::fflush(stdout);

    const int hours = args.brief ? 1 : 24;
    ValueHistory many;
    many.start(many_series);
    std::vector<std::optional<double>> values(many_series);
    std::size_t most = 0;
    const qint64 start = t_end - hours * hour_ms;
    for (qint64 t = start; t < t_end; t += scan_ms) {
        poll_into(many, t, values);
        if ((t - start) % (60 * 1000) == 0)
            most = std::max(most, many.bytes_used());
    }
    most = std::max(most, many.bytes_used());
    std::printf("chart memory: %.1f MiB after %d h of %d values at %lld ms\n",
                double(most) / (1 << 20), hours, many_series, static_cast<long long>(scan_ms));
    std::fflush(stdout);
    if (most > ValueHistory::default_budget_bytes) {
        std::fprintf(stderr, "more than the budget of %zu bytes\n",
                     ValueHistory::default_budget_bytes);
        return 1;
    }

    if (!args.brief) {
        benchmark::Initialize(&count, args.rest.data());
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    return 0;
}
