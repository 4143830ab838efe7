/*
 * Keeps the numbers of polled samples in history_ and has a ChartView draw them, above a row of
 * controls. take() is where data enters: it starts a new chart when the sample no longer fits the
 * current one, then records values or a gap and refreshes the view. start_chart() has to set
 * addresses_ and span_of_value_ before update_lines(), which matches them with the selected
 * addresses to choose the series drawn. Values are kept as doubles, so value_text() turns them
 * back into text for the view and the CSV export.
 */
#include "ui/chart_panel.h"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/chart_view.h"
#include "values/csv_record.h"

namespace korvane {
namespace {

// The lines drawn when no row is selected.
constexpr std::size_t default_lines = 8;

struct Span {
    const char* text;
    qint64 ms;  // 0: everything kept
};
constexpr Span spans[] = {
    {"1 minute", 60'000}, {"10 minutes", 600'000}, {"1 hour", 3'600'000}, {"Everything kept", 0}};

// What the legend, the hover and Export CSV show for a kept value.
std::string value_text(bool bits, values::Format format, double value) {
    // Bits are kept as numbers too, with 0.5 as the dividing line: 1.0 gives "1" and 0.0 gives
    // "0". The format plays no part for them.
    return bits ? std::string(value >= 0.5 ? "1" : "0") : values::number_text(format, value);
}

// The offset in seconds in force at t itself, not now, so times on either side of a daylight
// saving change each get their own.
int utc_offset_at(values::WallMs t) {
    return QDateTime::fromMSecsSinceEpoch(t).offsetFromUtc();
}

}  // namespace

ChartPanel::ChartPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    view_ = new ChartView(history_, this);
    view_->setObjectName(QStringLiteral("chart_view"));
    layout->addWidget(view_, 1);

    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("Span:"), this));
    combo_span = new QComboBox(this);
    combo_span->setObjectName(QStringLiteral("combo_span"));
    for (const Span& span : spans) {
        combo_span->addItem(QString::fromLatin1(span.text), span.ms);
    }
    combo_span->setToolTip(QStringLiteral("How much time the chart shows while it follows"));
    connect(combo_span, &QComboBox::currentIndexChanged, this, &ChartPanel::apply_span);
    row->addWidget(combo_span);
    // A button at the row's end that calls `slot` of `receiver` when clicked.
    const auto add_button = [this, row](const QString& text, const char* name, const QString& tip,
                                        auto* receiver, auto slot) {
        auto* made = new QPushButton(text, this);
        made->setObjectName(QLatin1String(name));
        made->setToolTip(tip);
        connect(made, &QPushButton::clicked, receiver, slot);
        row->addWidget(made);
        return made;
    };
    btn_pause =
        add_button(QStringLiteral("Pause"), "btn_pause",
                   QStringLiteral("Freeze the view; polling goes on"), view_, &ChartView::pause);
    btn_follow = add_button(QStringLiteral("Follow"), "btn_follow",
                            QStringLiteral("Back to the newest values (also a double-click)"),
                            view_, &ChartView::follow);
    add_button(QStringLiteral("Clear"), "btn_clear_chart",
               QStringLiteral("Forget every value kept"), this, &ChartPanel::clear);
    add_button(QStringLiteral("Export PNG..."), "btn_export_png",
               QStringLiteral("Save the chart as it is shown"), this, &ChartPanel::export_png);
    add_button(QStringLiteral("Export CSV..."), "btn_export_csv",
               QStringLiteral("Save the values in view, one line a poll"), this,
               &ChartPanel::export_csv);
    row->addStretch();
    layout->addLayout(row);

    connect(view_, &ChartView::following_changed, this, &ChartPanel::update_buttons);
    // The items were added before the signal was connected, so the initial selection has not
    // reached the view yet; the buttons need their first state likewise.
    apply_span();
    update_buttons();
}

QString ChartPanel::span_text() const {
    return combo_span->currentText();
}

void ChartPanel::set_span_text(const QString& text) {
    const int index = combo_span->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A text that matches no item, even if just by case, leaves the span as it is. A match that
    // changes the index reaches the view through apply_span().
    if (index >= 0) {
        combo_span->setCurrentIndex(index);
    }
}

void ChartPanel::apply_span() {
    const qint64 ms = combo_span->currentData().toLongLong();
    view_->set_span(ms > 0 ? std::optional<qint64>(ms) : std::nullopt);
}

void ChartPanel::update_buttons() {
    btn_pause->setEnabled(view_->following());
    btn_follow->setEnabled(!view_->following());
}

void ChartPanel::start_chart(const Key& key, const PollSample& sample) {
    key_ = key;
    addresses_ = sample.addresses;
    bits_ = sample.is_bits;
    // A bit takes one address, a number as many registers as its format needs; update_lines()
    // relies on this to match rows to values.
    span_of_value_ = bits_ ? 1 : static_cast<int>(values::registers_of(sample.format));
    history_.start(addresses_.size());
    // If the new chart's first poll failed, take() sets no texts, and those of the old chart would
    // stay.
    view_->set_latest_texts({});
    const values::Format format = sample.format;
    // Format and bits are captured by value, so the function does not depend on the sample, which
    // may be gone when the view calls it.
    view_->set_value_text([format, bits = bits_](double value) {
        return QString::fromStdString(value_text(bits, format, value));
    });
    view_->set_note(!bits_ && format == values::Format::ascii
                        ? QStringLiteral("ASCII values are not drawn")
                        : QString());
    update_lines();
}

void ChartPanel::take(const PollSample& sample) {
    const Key key{sample.slave_id, sample.start_addr, sample.qty,
                  sample.cmd_idx,  sample.format,     sample.order};
    // A wall clock set back (by hand, or stepped by NTP) puts this poll before
    // the kept ones: they no longer line up with the clock, so a new chart.
    const bool clock_went_back = !history_.empty() && sample.time < history_.last_time();
    // key_ is empty until the first poll, so that is tested before it is dereferenced. Bits are
    // compared apart because Key has no field for them. A sample with the same time as the last
    // does not restart the chart.
    if (!key_ || !(*key_ == key) || sample.is_bits != bits_ || clock_went_back) {
        start_chart(key, sample);
    }
    if (sample.failed) {
        history_.add_gap(sample.time);
    } else {
        history_.add(sample.time, sample.numbers);
        // The legend's latest values exactly as the table shows them: a
        // double holds a 64-bit integer only roughly.
        view_->set_latest_texts(sample.texts);
    }
    view_->refresh();
}

void ChartPanel::show_addresses(const std::vector<int>& selected) {
    if (selected == selected_) {
        return;
    }
    selected_ = selected;
    update_lines();
}

void ChartPanel::update_lines() {
    std::vector<ChartView::Line> lines;
    // A value at address 100 that spans 2 registers holds 100 and 101 but not 102, so selecting
    // either of its rows draws it.
    const auto holds = [this](std::size_t series, int address) {
        return address >= addresses_[series] && address < addresses_[series] + span_of_value_;
    };
    for (std::size_t series = 0; series < addresses_.size(); ++series) {
        // The default of series 0 to 7 applies just to an empty selection; one that touches no
        // value draws no lines.
        const bool chosen = selected_.empty()
                                ? series < default_lines
                                : std::any_of(selected_.begin(), selected_.end(),
                                              [&](int address) { return holds(series, address); });
        if (chosen) {
            lines.push_back({series, QString::number(addresses_[series]), bits_});
        }
    }
    view_->set_lines(std::move(lines));
}

void ChartPanel::clear() {
    // key_ and addresses_ stay, so the next poll of the same block carries on with this chart
    // instead of setting up another.
    history_.clear();
    view_->set_latest_texts({});
    view_->follow();
}

void ChartPanel::export_png() {
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export Chart"), QString(), QStringLiteral("PNG Images (*.png)"));
    if (path.isEmpty()) {
        return;
    }
    // Grabs the view alone, without the controls. Naming the format makes the file a PNG even when
    // the chosen name has no such extension.
    if (!view_->grab().save(path, "PNG")) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Error saving file: %1 cannot be written").arg(path));
    }
}

void ChartPanel::export_csv() {
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Export Values"), QString(),
                                     QStringLiteral("CSV Files (*.csv);;All Files (*)"));
    if (path.isEmpty()) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Error saving file: %1").arg(file.errorString()));
        return;
    }
    // The values in view, at the finest resolution kept for their time, as
    // the format shows them.
    std::vector<std::string> names;
    // Names, range and values are all read after the dialog has closed, so they belong to the same
    // chart even if a poll started a new one while it was open.
    for (const int address : addresses_) {
        names.push_back(std::to_string(address));
    }
    std::string text = values::header_line(names);
    const auto [from, to] = view_->view_range();
    const values::Format format = key_ ? key_->format : values::Format::unsigned16;
    const int slave = key_ ? key_->slave_id : 0;
    history_.for_each(
        from, to + 1, [&](values::WallMs t, std::span<const std::optional<double>> kept) {
            const std::string time = values::iso_local_time(t, utc_offset_at(t));
            // A time without values still gets its line, so a failed poll shows in the export.
            if (kept.empty()) {
                text += values::failure_line(time, slave, names.size(), "no values");
                return;
            }
            std::vector<std::string> shown;
            for (const std::optional<double>& value : kept) {
                // A missing value becomes an empty field, which keeps the later ones under their
                // own addresses.
                shown.push_back(value ? value_text(bits_, format, *value) : std::string());
            }
            text += values::sample_line(time, slave, shown);
        });
    const QByteArray bytes = QByteArray::fromStdString(text);
    // write() may just fill QFile's buffer; flush() brings out an error such as a full disk while
    // it can still be reported.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Error saving file: %1").arg(file.errorString()));
    }
}

}  // namespace korvane
