#pragma once
// Helpers for tests that drive the real window on the offscreen platform.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <functional>

#include "ui/log_view.h"
#include "ui/main_window.h"
#include "ui/modbus_logger.h"

namespace korvane::test {

// The window's state that has no control to show it.
class WindowProbe {
public:
    static ClientPtr& client(ModbusMasterApp& window) { return window.client; }
    static bool is_connected(const ModbusMasterApp& window) { return window.is_connected; }
    static ModbusLogger* logger(ModbusMasterApp& window) { return window.logger; }
    // The callback the window gives its tapping clients, as a worker calls it.
    static LogCallback tap(ModbusMasterApp& window) { return window.tap_callback(); }
    static QTimer* poll_timer(ModbusMasterApp& window) { return window.poll_timer; }
};

// The control of that object name; a missing one ends the test program, so
// that a renamed control cannot pass for an absent one.
template <class Control>
Control* control(const QObject& window, const char* name) {
    auto* found = window.findChild<Control*>(QLatin1String(name));
    if (!found)
        qFatal("the window has no %s named %s", Control::staticMetaObject.className(), name);
    return found;
}

// The window's controls, found by their object names as any tool finds them.
struct Controls {
    explicit Controls(const ModbusMasterApp& w)
        : combo_protocol(control<QComboBox>(w, "combo_protocol")),
          lbl_port_ip(control<QLabel>(w, "lbl_port_ip")),
          combo_ports(control<QComboBox>(w, "combo_ports")),
          btn_refresh_ports(control<QPushButton>(w, "btn_refresh_ports")),
          line_ip(control<QLineEdit>(w, "line_ip")),
          lbl_baud_port(control<QLabel>(w, "lbl_baud_port")),
          combo_baud(control<QComboBox>(w, "combo_baud")),
          spin_tcp_port(control<QSpinBox>(w, "spin_tcp_port")),
          btn_connect(control<QPushButton>(w, "btn_connect")),
          btn_disconnect(control<QPushButton>(w, "btn_disconnect")),
          spin_slave(control<QSpinBox>(w, "spin_slave")),
          spin_scan(control<QSpinBox>(w, "spin_scan")),
          spin_timeout(control<QSpinBox>(w, "spin_timeout")),
          spin_reg_start(control<QSpinBox>(w, "spin_reg_start")),
          spin_qty(control<QSpinBox>(w, "spin_qty")),
          combo_command(control<QComboBox>(w, "combo_command")),
          combo_format(control<QComboBox>(w, "combo_format")),
          combo_order(control<QComboBox>(w, "combo_order")),
          btn_start_poll(control<QPushButton>(w, "btn_start_poll")),
          btn_stop_poll(control<QPushButton>(w, "btn_stop_poll")),
          tabs(control<QTabWidget>(w, "tabs")),
          table(control<QTableWidget>(w, "table")),
          spin_write_addr(control<QSpinBox>(w, "spin_write_addr")),
          line_write_val(control<QLineEdit>(w, "line_write_val")),
          lbl_write_problem(control<QLabel>(w, "lbl_write_problem")),
          btn_write(control<QPushButton>(w, "btn_write")),
          text_log(control<LogView>(w, "text_log")),
          check_log_pause(control<QCheckBox>(w, "check_log_pause")),
          spin_log_keep(control<QSpinBox>(w, "spin_log_keep")),
          lbl_log_dropped(control<QLabel>(w, "lbl_log_dropped")),
          lbl_log_new(control<QLabel>(w, "lbl_log_new")),
          btn_log_end(control<QPushButton>(w, "btn_log_end")),
          status(control<QStatusBar>(w, "status")) {}
    QComboBox* combo_protocol;
    QLabel* lbl_port_ip;
    QComboBox* combo_ports;
    QPushButton* btn_refresh_ports;
    QLineEdit* line_ip;
    QLabel* lbl_baud_port;
    QComboBox* combo_baud;
    QSpinBox* spin_tcp_port;
    QPushButton* btn_connect;
    QPushButton* btn_disconnect;
    QSpinBox* spin_slave;
    QSpinBox* spin_scan;
    QSpinBox* spin_timeout;
    QSpinBox* spin_reg_start;
    QSpinBox* spin_qty;
    QComboBox* combo_command;
    QComboBox* combo_format;
    QComboBox* combo_order;
    QPushButton* btn_start_poll;
    QPushButton* btn_stop_poll;
    QTabWidget* tabs;
    QTableWidget* table;
    QSpinBox* spin_write_addr;
    QLineEdit* line_write_val;
    QLabel* lbl_write_problem;
    QPushButton* btn_write;
    LogView* text_log;
    QCheckBox* check_log_pause;
    QSpinBox* spin_log_keep;
    QLabel* lbl_log_dropped;
    QLabel* lbl_log_new;
    QPushButton* btn_log_end;
    QStatusBar* status;
};

inline Controls ui(const ModbusMasterApp& window) {
    return Controls(window);
}

// Settings go to a throw-away place, never the user's own; each test starts empty.
// Windows keeps them in the registry, which has no test mode: there the tests
// run only in a wine prefix of their own, which scripts/test-windows.sh makes
// and names in KORVANE_OWN_REGISTRY.
inline void isolate_settings() {
#ifdef Q_OS_WIN
    if (!qEnvironmentVariableIsSet("KORVANE_OWN_REGISTRY"))
        qFatal(
            "the settings would go to this user's registry: run the tests under "
            "scripts/test-windows.sh, which gives them a wine prefix of their own");
#else
    // Test mode keeps the settings under $HOME: a home shared with another
    // test program that CTest runs at the same time (ctest -j) lets its
    // settings reach this one's. tests/CMakeLists.txt gives each its own.
    if (QFileInfo(QDir::homePath()).fileName() != QCoreApplication::applicationName())
        qFatal(
            "HOME (%s) is not this test program's own: run it under CTest, or with "
            "HOME=.../%s",
            qPrintable(QDir::homePath()), qPrintable(QCoreApplication::applicationName()));
#endif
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
                static_cast<QDialog*>(dialog)->accept();  // public there
            }
        } else if (++*tries > 500) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

}  // namespace korvane::test
