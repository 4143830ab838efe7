// The poll cycle, the data table and the single write.
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>

#include "link/poll_worker.h"
#include "link/write_worker.h"
#include "ui/main_window.h"
#include "ui/table_render.h"

namespace korvane {

void ModbusMasterApp::track_worker(QThread* worker) {
    // Forget workers that have gone, keep the list short.
    std::erase_if(workers_, [](const QPointer<QThread>& w) { return w.isNull(); });
    workers_.emplace_back(worker);
    // Once its thread has finished, the worker is deleted on the GUI thread.
    // Its thread hands it over through a list under a std::mutex, which
    // ThreadSanitizer can follow, and asks for the deletion with a queued call
    // that carries nothing. (Qt's own hand-over, deleteLater on finished, goes
    // under a futex-based mutex that it cannot follow, and has Qt read the
    // worker on the worker's thread after that.)
    connect(
        worker, &QThread::finished, worker,
        [this, worker] {
            // The call is posted under the lock too, so that the GUI thread's
            // next lock comes after this thread's last use of the window.
            std::lock_guard guard(finished_mutex_);
            finished_workers_.push_back(worker);
            QMetaObject::invokeMethod(this, "delete_finished_workers", Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

void ModbusMasterApp::delete_finished_workers() {
    std::vector<QThread*> finished;
    {
        std::lock_guard guard(finished_mutex_);
        finished.swap(finished_workers_);
    }
    for (QThread* worker : finished) {
        delete worker;
    }
}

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
    if (active_worker && active_worker->isRunning()) {
        return;  // the previous request still runs: drop this tick
    }
    const int slave_id = spin_slave->value();
    const int start_addr = spin_reg_start->value();
    const int qty = spin_qty->value();
    const int cmd_idx = combo_command->currentIndex();

    auto* worker = new PollWorker(client, start_addr, qty, slave_id, cmd_idx);
    active_worker = worker;
    connect(worker, &PollWorker::data_signal, this, &ModbusMasterApp::update_table);
    connect(worker, &PollWorker::error_signal, status,
            [this](const QString& text) { status->showMessage(text); });
    track_worker(worker);
    worker->start();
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

    auto* worker = new WriteWorker(client, addr, val, slave_id, cmd_idx);
    worker->run_after(last_write_);
    last_write_ = worker->finished_future();
    write_worker = worker;
    track_worker(worker);
    worker->start();
}

}  // namespace korvane
