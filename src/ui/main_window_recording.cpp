// Recording the polls to a CSV file, and the start the command line asks for.
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>

#include "ui/count_text.h"
#include "ui/main_window.h"
#include "ui/poll_recorder.h"
#include "ui/protocol.h"

namespace korvane {

// The same button starts and stops: recorder_->recording() picks the branch, and the button's text
// merely follows. Each way out that changes anything ends in show_recording(), so label, button
// and recorder agree again.
void ModbusMasterApp::toggle_recording() {
    if (recorder_->recording()) {
        const QString path = recorder_->path();
        // Never waits on a file that does not move on: what it did not take
        // is said.
        const values::RecordingFile::Ending ending = recorder_->stop();
        if (ending.failure) {
            // It failed before its report came: the report would find it ended.
            recording_failed(QString::fromStdString(*ending.failure));
            return;
        }
        // With the note empty and the recorder stopped, show_recording() hides the label; a clean
        // stop is told in the status bar alone.
        recording_note_.clear();
        btn_record->setText(QStringLiteral("Record..."));
        show_recording();
        QString text = QStringLiteral("Recording stopped: %1 in %2")
                           .arg(counted(qint64(ending.lines_written), QStringLiteral("line"),
                                        QStringLiteral("lines")),
                                QFileInfo(path).fileName());
        if (ending.lines_not_written > 0) {
            text += QStringLiteral(" (%1 not written)")
                        .arg(counted(qint64(ending.lines_not_written), QStringLiteral("line"),
                                     QStringLiteral("lines")));
        }
        status->showMessage(text);
        return;
    }
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Record to File"), QString(),
                                     QStringLiteral("CSV Files (*.csv);;All Files (*)"), nullptr,
                                     QFileDialog::DontConfirmOverwrite);
    // A cancelled dialog gives an empty path and leaves an earlier failure's note on show.
    if (path.isEmpty()) {
        return;
    }
    recording_note_.clear();
    if (const std::optional<QString> reason = recorder_->start(path)) {
        status->showMessage(QStringLiteral("Cannot record to %1: %2").arg(path, *reason));
        // The next status message replaces the one above, so the label keeps the reason until
        // another start or stop. It names just the file; the tooltip has the full path, set here
        // because show_recording() sets it only while recording.
        recording_note_ =
            QStringLiteral("Cannot record to %1: %2").arg(QFileInfo(path).fileName(), *reason);
        lbl_recording->setToolTip(path);
        show_recording();
        return;
    }
    btn_record->setText(QStringLiteral("Stop Recording"));
    show_recording();
}

// Needs the recorder stopped already: while it records, show_recording() would put the line count
// in the label instead of this reason.
void ModbusMasterApp::recording_failed(const QString& reason) {
    btn_record->setText(QStringLiteral("Record..."));
    recording_note_ = QStringLiteral("Recording stopped: %1").arg(reason);
    show_recording();
    status->showMessage(recording_note_);
}

// A running recording wins over a note, and with neither the label is hidden. The line count is
// read once per call, so it moves on only when this is called again.
void ModbusMasterApp::show_recording() {
    lbl_recording->setVisible(recorder_->recording() || !recording_note_.isEmpty());
    if (recorder_->recording()) {
        lbl_recording->setText(QStringLiteral("Recording to %1: %2")
                                   .arg(QFileInfo(recorder_->path()).fileName(),
                                        counted(qint64(recorder_->lines_written()),
                                                QStringLiteral("line"), QStringLiteral("lines"))));
        lbl_recording->setToolTip(recorder_->path());
    } else if (!recording_note_.isEmpty()) {
        lbl_recording->setText(recording_note_);
    }
}

// Options not given leave their widgets as they are. All fields are filled before the connect at
// the end, so that it and the first poll find the requested values.
void ModbusMasterApp::start_with(const StartRequest& request) {
    if (request.protocol) {
        combo_protocol->setCurrentText(*request.protocol);
    }
    if (request.host) {
        // Reads the combo, not request.protocol, so a host given alone goes to the field of the
        // protocol already selected. That is why the protocol is set first.
        if (protocol_named(combo_protocol->currentText()) == Protocol::rtu) {
            combo_ports->setEditText(*request.host);
        } else {
            line_ip->setText(*request.host);
        }
    }
    // QSpinBox::setValue() clamps to the spin's range: with a maximum of 100, a request for 500
    // gives 100.
    const auto set = [](QSpinBox* spin, const std::optional<int>& value) {
        if (value) {
            spin->setValue(*value);
        }
    };
    set(spin_tcp_port, request.tcp_port);
    if (request.baud) {
        combo_baud->setCurrentText(QString::number(*request.baud));
    }
    set(spin_slave, request.slave);
    set(spin_reg_start, request.reg_start);
    set(spin_qty, request.qty);
    set(spin_scan, request.scan);
    set(spin_timeout, request.timeout);
    if (request.command) {
        combo_command->setCurrentText(*request.command);
    }
    if (request.format) {
        combo_format->setCurrentText(*request.format);
    }
    if (request.order) {
        combo_order->setCurrentText(*request.order);
    }
    if (request.tab) {
        for (int i = 0; i < tabs->count(); ++i) {
            // A name that matches no tab leaves the current one open.
            if (tabs->tabText(i).compare(*request.tab, Qt::CaseInsensitive) == 0) {
                tabs->setCurrentIndex(i);
            }
        }
    }
    // Asking to poll implies connecting. Polling then starts only if is_connected is set by the
    // time connect_client() returns.
    if (request.connect || request.poll) {
        connect_client();
    }
    if (request.poll && is_connected) {
        start_polling();
    }
}

}  // namespace korvane
