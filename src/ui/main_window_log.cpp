// Saving the traffic log.
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTextEdit>
#include <QTextStream>

#include "ui/main_window.h"

namespace korvane {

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
