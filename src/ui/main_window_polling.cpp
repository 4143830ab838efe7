// The poll cycle and the data table.
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>

#include "link/link_runner.h"
#include "link/poll_worker.h"
#include "ui/main_window.h"
#include "ui/table_render.h"

namespace korvane {

void ModbusMasterApp::start_polling() {
    if (!is_connected) {
        return;
    }
    btn_start_poll->setEnabled(false);
    btn_stop_poll->setEnabled(true);
    poll_timer->start(spin_scan->value());
    status->showMessage(QStringLiteral("Polling active..."));
}

void ModbusMasterApp::stop_polling() {
    poll_timer->stop();
    btn_start_poll->setEnabled(true);
    btn_stop_poll->setEnabled(false);
    if (is_connected) {
        status->showMessage(QStringLiteral("Polling stopped"));
    }
}

void ModbusMasterApp::poll_data() {
    if (!is_connected || !client) {
        return;
    }
    if (runner_->poll_running()) {
        return;  // the previous request still runs: drop this tick
    }
    const int slave_id = spin_slave->value();
    const int start_addr = spin_reg_start->value();
    const int qty = spin_qty->value();
    const int cmd_idx = combo_command->currentIndex();

    auto* worker = new PollWorker(client, start_addr, qty, slave_id, cmd_idx);
    connect(worker, &PollWorker::data_signal, this, &ModbusMasterApp::update_table);
    connect(worker, &PollWorker::error_signal, status,
            [this](const QString& text) { status->showMessage(text); });
    runner_->start_poll(worker);
}

values::Format ModbusMasterApp::chosen_format() const {
    return values::format_named(combo_format->currentText().toStdString())
        .value_or(values::Format::unsigned16);
}

values::WordOrder ModbusMasterApp::chosen_order() const {
    return values::order_named(combo_order->currentText().toStdString())
        .value_or(values::WordOrder::abcd);
}

void ModbusMasterApp::update_table(int start_addr, const PollValues& values, bool is_bits) {
    const int qty = spin_qty->value();
    table->setRowCount(qty);
    const RenderedPoll poll =
        render_poll(start_addr, values, is_bits, qty, chosen_format(), chosen_order());
    // The rows of a value past its first show that they belong to it: dimmed.
    const QBrush dimmed = table->palette().brush(QPalette::Disabled, QPalette::Text);
    for (int i = 0; i < poll.rows.size(); ++i) {
        const RowTexts& row = poll.rows[i];
        const QString texts[3] = {row.address, row.value.formatted, row.value.hex};
        for (int column = 0; column < 3; ++column) {
            auto* cell = new QTableWidgetItem(texts[column]);
            cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            if (row.role == RowRole::part_of && column > 0) {
                cell->setForeground(dimmed);
            }
            if (row.role == RowRole::cut_short) {
                cell->setToolTip(
                    QStringLiteral("Qty ends inside this %1 value: raise it to read the rest")
                        .arg(combo_format->currentText()));
            }
            table->setItem(i, column, cell);
        }
    }
}

void ModbusMasterApp::update_table_format() {
    // A new format shows from the next poll result on; the order is its to
    // choose only where a value spans registers, and a value typed for a
    // write is read anew.
    update_order_ui();
    check_write_value();
}

void ModbusMasterApp::update_order_ui() {
    combo_order->setEnabled(values::uses_order(chosen_format()));
    combo_order->setToolTip(combo_order->currentData(Qt::ToolTipRole).toString());
    check_write_value();
}

}  // namespace korvane
