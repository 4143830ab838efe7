// The poll cycle, the data table and the single write.
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>

#include "link/link_runner.h"
#include "link/poll_worker.h"
#include "link/write_worker.h"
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

void ModbusMasterApp::update_table(int start_addr, const PollValues& values, bool is_bits) {
    const int qty = spin_qty->value();
    table->setRowCount(qty);
    const QList<RowTexts> rows =
        render_rows(start_addr, values, is_bits, qty, combo_format->currentText());
    for (int i = 0; i < rows.size(); ++i) {
        const QString texts[3] = {rows[i].address, rows[i].value.formatted, rows[i].value.hex};
        for (int column = 0; column < 3; ++column) {
            auto* cell = new QTableWidgetItem(texts[column]);
            cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            table->setItem(i, column, cell);
        }
    }
}

void ModbusMasterApp::update_table_format() {
    // A new format shows from the next poll result on.
}

void ModbusMasterApp::write_data() {
    if (!is_connected || !client) {
        return;
    }
    const int slave_id = spin_slave->value();
    const int addr = spin_write_addr->value();
    const int val = spin_write_val->value();
    const int cmd_idx = combo_command->currentIndex();

    runner_->start_write(new WriteWorker(client, addr, val, slave_id, cmd_idx));
}

}  // namespace korvane
