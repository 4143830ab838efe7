#pragma once
// The Chart tab: the chart of the polled values with its controls (span,
// pause and follow, clear, export to PNG and CSV) and the values it keeps.
// It is told each poll; a poll of another block, command, slave, format or
// order starts a new chart, since the old values meant something else.

#include <QWidget>
#include <optional>
#include <vector>

#include "ui/poll_sample.h"
#include "values/value_history.h"

class QComboBox;
class QPushButton;

namespace korvane {

class ChartView;

class ChartPanel : public QWidget {
    Q_OBJECT
public:
    explicit ChartPanel(QWidget* parent = nullptr);

    void take(const PollSample& sample);
    // Draws the values in these rows' addresses (a value of several registers
    // by any of its rows); with none, the first eight.
    void show_addresses(const std::vector<int>& selected);
    // The span selector's text, as the settings keep it.
    QString span_text() const;
    void set_span_text(const QString& text);

    const values::ValueHistory& history() const { return history_; }

private:
    // What the values are of.
    struct Key {
        int slave_id;
        int start_addr;
        int qty;
        int cmd_idx;
        values::Format format;
        values::WordOrder order;
        bool operator==(const Key&) const = default;
    };
    void start_chart(const Key& key, const PollSample& sample);
    void update_lines();
    void update_buttons();
    void apply_span();
    void clear();
    void export_png();
    void export_csv();

    values::ValueHistory history_;
    ChartView* view_ = nullptr;
    QComboBox* combo_span = nullptr;
    QPushButton* btn_pause = nullptr;
    QPushButton* btn_follow = nullptr;

    std::optional<Key> key_;
    // Of the chart shown: its values' first addresses, how many registers
    // (or bits) each spans, whether they are bits.
    std::vector<int> addresses_;
    int span_of_value_ = 1;
    bool bits_ = false;
    std::vector<int> selected_;
};

}  // namespace korvane
