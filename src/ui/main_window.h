#pragma once
// The one window of Korvane; it owns every control and all state, all of it
// private: each control has its member's name as object name, which is how
// the tests find it. It reaches the wire only through src/link: the client
// factory makes its clients, the workers make its requests, the LinkRunner
// starts and deletes the workers (docs/architecture.md draws the whole path).
//
//   poll_timer --tick--> poll_data --> PollWorker (thread) --read--> client
//        client send()/recv() --cb_raw_log--> log_signal --queued--> dispatch_log --> logger
//        PollWorker --data_signal--> update_table;  --error_signal--> status bar
//   btn_write --> write_data --> WriteWorker (thread, after the write before) --write--> client
//        WriteWorker --status_signal--> status bar
// What a block of registers means (formats, word orders) is src/values': the
// window renders and parses through it, and has no format code of its own.

#include <QMainWindow>
#include <functional>
#include <memory>

#include "link/client_factory.h"
#include "link/poll_values.h"
#include "values/value_format.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStatusBar;
class QTabWidget;
class QTableWidget;
class QTextEdit;
class QTimer;

namespace korvane {
namespace test {
class WindowProbe;
}

class LinkRunner;
class ModbusLogger;

class ModbusMasterApp : public QMainWindow {
    Q_OBJECT
public:
    ModbusMasterApp();
    ~ModbusMasterApp() override;

    // Where the port scan gets its names; tests put a list of their own here.
    static std::function<QStringList()>& port_source();

    void cb_raw_log(const QString& direction, const QString& hex_data);
    void create_menu();
    void show_about();
    void init_ui();
    void refresh_ports();
    void update_protocol_ui();
    void connect_client();
    void disconnect_client();
    void start_polling();
    void stop_polling();
    void poll_data();
    void update_table(int start_addr, const korvane::PollValues& values, bool is_bits = false);
    void update_table_format();
    void write_data();
    void save_log();
    void save_settings();
    void load_settings();
    void update_order_ui();

signals:
    void log_signal(const QString& direction, const QString& hex_data);

public slots:
    void dispatch_log(const QString& direction, const QString& hex_data);

protected:
    void closeEvent(QCloseEvent* event) override;
    // A status text stays until the next one: the status tips of the menus,
    // which would clear it, are not shown.
    bool event(QEvent* event) override;

private:
    // The tests reach the controls by their object names, the rest through it.
    friend class test::WindowProbe;

    // State.
    ClientPtr client;
    bool is_connected = false;
    QTimer* poll_timer = nullptr;
    std::unique_ptr<ModbusLogger> logger;

    QComboBox* combo_protocol = nullptr;
    QLabel* lbl_port_ip = nullptr;
    QComboBox* combo_ports = nullptr;
    QPushButton* btn_refresh_ports = nullptr;
    QLineEdit* line_ip = nullptr;
    QLabel* lbl_baud_port = nullptr;
    QComboBox* combo_baud = nullptr;
    QSpinBox* spin_tcp_port = nullptr;
    QPushButton* btn_connect = nullptr;
    QPushButton* btn_disconnect = nullptr;
    QSpinBox* spin_slave = nullptr;
    QSpinBox* spin_scan = nullptr;
    QSpinBox* spin_reg_start = nullptr;
    QSpinBox* spin_qty = nullptr;
    QComboBox* combo_command = nullptr;
    QComboBox* combo_format = nullptr;
    QComboBox* combo_order = nullptr;
    QSpinBox* spin_timeout = nullptr;
    QPushButton* btn_start_poll = nullptr;
    QPushButton* btn_stop_poll = nullptr;
    QTabWidget* tabs = nullptr;
    QTableWidget* table = nullptr;
    QSpinBox* spin_write_addr = nullptr;
    QLineEdit* line_write_val = nullptr;
    QLabel* lbl_write_problem = nullptr;
    QPushButton* btn_write = nullptr;
    QTextEdit* text_log = nullptr;
    QStatusBar* status = nullptr;

    // init_ui's parts, one a group box or tab, in the order they are shown.
    QGroupBox* build_connection_group(QWidget* parent);
    QGroupBox* build_polling_group(QWidget* parent);
    QGroupBox* build_command_group(QWidget* parent);
    void build_data_page();
    void build_log_page();
    // cb_raw_log as a tapping client's log_cb.
    LogCallback tap_callback();
    // The format and the order the selectors hold.
    values::Format chosen_format() const;
    values::WordOrder chosen_order() const;
    // The Write Value field says why its text is no value, or nothing.
    void check_write_value();
    // The controls of the link's settings, enabled while no link is up.
    void enable_link_settings(bool enabled);

    // Starts the workers and owns them; a child, found by the tests by name.
    LinkRunner* runner_ = nullptr;
    // The port the settings named, selected when the list holds it exactly.
    QString saved_port_;
    void select_saved_port();
};

}  // namespace korvane
