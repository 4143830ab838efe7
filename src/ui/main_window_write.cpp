// The single write: the value typed as the format shows it, and its outcome
// in the status bar.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStatusBar>

#include "link/link_runner.h"
#include "link/write_worker.h"
#include "ui/main_window.h"
#include "ui/write_plan.h"

namespace korvane {

void ModbusMasterApp::check_write_value() {
    if (!line_write_val) {
        return;  // still being built
    }
    // An empty field is no fault yet: it is said once Write is clicked.
    const QString text = line_write_val->text();
    const WritePlan plan = plan_write(combo_command->currentIndex(), chosen_format(),
                                      chosen_order(), spin_write_addr->value(), text);
    const QString problem = text.isEmpty() ? QString() : plan.error;
    lbl_write_problem->setText(problem);
    line_write_val->setStyleSheet(
        problem.isEmpty() ? QString() : QStringLiteral("QLineEdit { color: #B00020; }"));
}

void ModbusMasterApp::write_data() {
    if (!is_connected || !client) {
        return;
    }
    const int slave_id = spin_slave->value();
    const int addr = spin_write_addr->value();
    const int cmd_idx = combo_command->currentIndex();
    const WritePlan plan =
        plan_write(cmd_idx, chosen_format(), chosen_order(), addr, line_write_val->text());
    if (!plan.request) {
        // Refused in the field: nothing is sent.
        lbl_write_problem->setText(plan.error);
        line_write_val->setFocus();
        return;
    }
    auto* worker = new WriteWorker(client, *plan.request, slave_id, plan.what);
    connect(worker, &WriteWorker::status_signal, status, [this](const QString& text) {
        // The log shows the write's lines before its outcome shows.
        flush_log();
        status->showMessage(text);
    });
    // It may wait for the line (a slow slave, the wait after a time-out): it says so.
    status->showMessage(QStringLiteral("Writing %1 of Slave %2...").arg(plan.what).arg(slave_id));
    runner_->start_write(worker);
}

}  // namespace korvane
