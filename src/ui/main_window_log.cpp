// The traffic log: the tap's lines on their way from a worker's thread to the
// logger on the GUI thread, and saving the log.
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include "link/traffic_feed.h"
#include "ui/log_view.h"
#include "ui/main_window.h"
#include "ui/modbus_logger.h"

namespace korvane {

LogCallback ModbusMasterApp::tap_callback() {
    // Called on whatever thread sent or received: the feed keeps the order.
    return [feed = feed_](const std::string& direction, const std::string& hex_data) {
        feed->add(direction, hex_data);
    };
}

void ModbusMasterApp::flush_log() {
    logger->append(feed_->take());
    if (feed_->idle()) {
        log_flush_->stop();
    }
}

void ModbusMasterApp::clear_log() {
    feed_->take();  // what came before the click goes with the rest
    text_log->clear();
}

void ModbusMasterApp::save_log() {
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save Log"), QString(),
                                     QStringLiteral("Text Files (*.txt);;All Files (*)"));
    if (path.isEmpty()) {
        return;
    }
    flush_log();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Error saving file: %1").arg(file.errorString()));
        return;
    }
    // A line at a time: a copy of the whole log would double what it takes.
    const bool written = text_log->lines().write(file);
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
