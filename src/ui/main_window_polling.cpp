// The poll cycle and the data table.
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>

#include <QDateTime>
#include <algorithm>

#include "link/command.h"
#include "link/link_runner.h"
#include "link/poll_worker.h"
#include "ui/chart_panel.h"
#include "ui/main_window.h"
#include "ui/poll_recorder.h"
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
    // The result goes to the table at once; once its status text is known,
    // to the chart and a recording too.
    const PollRequest request{slave_id, start_addr, qty, cmd_idx};
    connect(worker, &PollWorker::data_signal, this,
            [this, request](int start, const PollValues& values, bool is_bits) {
                // The log shows the request's lines before its result shows.
                flush_log();
                take_poll_result(request, start, values, is_bits);
            });
    connect(worker, &PollWorker::error_signal, status, [this](const QString& text) {
        flush_log();
        status->showMessage(text);
        take_poll_status(text);
    });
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

RenderedPoll ModbusMasterApp::render(int start_addr, const PollValues& values, bool is_bits) const {
    return render_poll(start_addr, values, is_bits, spin_qty->value(), chosen_format(),
                       chosen_order());
}

void ModbusMasterApp::update_table(int start_addr, const PollValues& values, bool is_bits) {
    fill_table(render(start_addr, values, is_bits));
}

void ModbusMasterApp::take_poll_result(const PollRequest& request, int start_addr,
                                       const PollValues& values, bool is_bits) {
    const RenderedPoll poll = render(start_addr, values, is_bits);
    fill_table(poll);
    // The values as the table shows them: the rows' Qty and format, the
    // request's slave and command.
    PollSample sample;
    sample.slave_id = request.slave_id;
    sample.start_addr = start_addr;
    sample.qty = static_cast<int>(poll.rows.size());
    sample.cmd_idx = request.cmd_idx;
    // Of the command asked: a failed poll's result says no bits.
    const Command* command = command_at(request.cmd_idx);
    sample.is_bits = command && command->is_bits;
    sample.format = chosen_format();
    sample.order = chosen_order();
    const QDateTime now = QDateTime::currentDateTime();
    sample.time = now.toMSecsSinceEpoch();
    sample.utc_offset_s = now.offsetFromUtc();
    sample.addresses = value_addresses(start_addr, sample.qty, sample.is_bits, sample.format);
    sample.failed = !values;
    for (const int address : sample.addresses) {
        const auto shown =
            std::find_if(poll.values.begin(), poll.values.end(),
                         [address](const ShownValue& v) { return v.address == address; });
        sample.texts.push_back(shown != poll.values.end() ? shown->text : QString());
        sample.numbers.push_back(shown != poll.values.end() ? shown->number : std::nullopt);
    }
    pending_sample_ = std::move(sample);
}

void ModbusMasterApp::take_poll_status(const QString& text) {
    if (!pending_sample_) {
        return;
    }
    PollSample sample = std::move(*pending_sample_);
    pending_sample_.reset();
    sample.status = text;
    chart_panel->take(sample);
    // The highlighted rows of a new block hold other addresses: the chart
    // draws what the rows show now.
    chart_panel->show_addresses(selected_addresses());
    recorder_->take(sample);
}

std::vector<int> ModbusMasterApp::selected_addresses() const {
    std::vector<int> addresses;
    for (const QTableWidgetItem* item : table->selectedItems()) {
        if (const QTableWidgetItem* address = table->item(item->row(), 0)) {
            addresses.push_back(address->text().toInt());
        }
    }
    // One a row, in the table's order (a row's cells are selected together).
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}

void ModbusMasterApp::fill_table(const RenderedPoll& poll) {
    const int qty = static_cast<int>(poll.rows.size());
    table->setRowCount(qty);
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
}

void ModbusMasterApp::update_order_ui() {
    combo_order->setEnabled(values::uses_order(chosen_format()));
    combo_order->setToolTip(combo_order->currentData(Qt::ToolTipRole).toString());
    check_write_value();
}

}  // namespace korvane
