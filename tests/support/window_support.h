#pragma once
// Helpers for tests that drive the real window on the offscreen platform.

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <functional>

#include "ui/main_window.h"

namespace korvane::test {

// Settings go to a throw-away place, never the user's own; each test starts empty.
inline void isolate_settings() {
    QStandardPaths::setTestModeEnabled(true);
    QSettings(QStringLiteral("Ostrevan"), QStringLiteral("Korvane")).clear();
}

// The port scan answers with this list from now on.
inline void set_ports(const QStringList& ports) {
    ModbusMasterApp::port_source() = [ports] { return ports; };
}

// Runs `act` on the next modal message box that opens (within 5 s), then
// presses `button` on it. Returns at once; the box is handled from a timer.
inline void on_next_message_box(std::function<void(QMessageBox*)> act,
                                QMessageBox::StandardButton button) {
    auto* timer = new QTimer(qApp);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, button, tries] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(box);
            if (QAbstractButton* b = box->button(button)) {
                b->click();
            } else {
                box->close();
            }
        } else if (++*tries > 500) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

// Closes every modal message box that opens while it lives, and counts them:
// a box that should not come cannot block the test then, it fails it.
class MessageBoxWatch {
public:
    MessageBoxWatch() {
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                ++seen;
                box->close();
            }
        });
        timer_.start(10);
    }
    int seen = 0;

private:
    QTimer timer_;
};

// Answers the next file dialog with `path`, or cancels it when path is empty.
inline void on_next_file_dialog(const QString& path) {
    auto* timer = new QTimer(qApp);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, path, tries] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            if (path.isEmpty()) {
                dialog->reject();
            } else {
                // The test replaces files on purpose: no question about it.
                dialog->setOption(QFileDialog::DontConfirmOverwrite);
                // Typed in, as a user would; selectFile() did not always take on a
                // dialog that reopens on the same folder.
                if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                    name->setText(path);
                } else {
                    dialog->selectFile(path);
                }
                QMetaObject::invokeMethod(dialog, "accept");
            }
        } else if (++*tries > 500) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

}  // namespace korvane::test
