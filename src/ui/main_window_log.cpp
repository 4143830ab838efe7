// The traffic log: the tap's lines on their way from a worker's thread to the
// logger on the GUI thread, and saving the log.
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTextEdit>
#include <QTextStream>

#include "ui/main_window.h"
#include "ui/modbus_logger.h"

namespace korvane {

LogCallback ModbusMasterApp::tap_callback() {
    return [this](const std::string& direction, const std::string& hex_data) {
        cb_raw_log(QString::fromStdString(direction), QString::fromStdString(hex_data));
    };
}

// Called on whatever thread sent or received; the queued signal brings the
// line to the GUI thread in order.
void ModbusMasterApp::cb_raw_log(const QString& direction, const QString& hex_data) {
    emit log_signal(direction, hex_data);
}

void ModbusMasterApp::dispatch_log(const QString& direction, const QString& hex_data) {
    logger->log_traffic(direction, hex_data);
}

void ModbusMasterApp::save_log() {
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save Log"), QString(),
                                     QStringLiteral("Text Files (*.txt);;All Files (*)"));
    if (path.isEmpty()) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Error saving file: %1").arg(file.errorString()));
        return;
    }
    const QByteArray content = text_log->toPlainText().toLocal8Bit();
    const bool written = file.write(content) == content.size();
    const bool flushed = file.flush();
    file.close();
    if (!written || !flushed || file.error() != QFileDevice::NoError) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Error saving file: %1").arg(file.errorString()));
        return;
    }
    QMessageBox::information(this, QStringLiteral("Success"),
                             QStringLiteral("Log saved successfully!"));
}

}  // namespace korvane
