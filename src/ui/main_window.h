#pragma once
// The one window of Korvane; it owns every control and all state. The
// controls are private: each has its member's name as object name, which is
// how the tests find it; the operations the controls run are public. It reaches the wire only
// through src/link: the client factory makes its clients, the workers make its requests, the
// LinkRunner starts and deletes the workers (docs/architecture.md draws the whole path).
//
//   poll_timer --tick--> poll_data --> PollWorker (thread) --read--> client
//        client's hooks --log_cb--> feed_ (a budget a second) ... flush_log (GUI thread,
//        batches every 50 ms, and before each result) --> logger --> text_log
//        PollWorker --data_signal--> take_poll_result (the table);
//                   --error_signal--> status bar, take_poll_status (chart, recording)
//   btn_write --> write_data --> WriteWorker (thread, after the write before) --write--> client
//        WriteWorker --status_signal--> status bar
// What a block of registers means (formats, word orders) is src/values': the
// window renders and parses through it, and has no format code of its own.

#include <QMainWindow>
#include <functional>
#include <memory>

#include "link/client_factory.h"
#include "link/poll_values.h"
#include "ui/poll_sample.h"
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
class QTimer;

namespace korvane {
namespace test {
class WindowProbe;
}

class ChartPanel;
class LinkRunner;
class LogPanel;
class LogView;
class ModbusLogger;
class PollRecorder;
struct RenderedPoll;
class TrafficFeed;

// What the window is asked to do at start, from the command line: a link to
// open and a block to poll, without the user's saved settings if need be.
// Each value is one the window's control takes (ui/choices.h).
struct StartRequest {
    bool with_settings = true;
    std::optional<QString> protocol;  // its name in the selector
    std::optional<QString> host;      // or the serial port
    std::optional<int> tcp_port;
    std::optional<int> baud;
    std::optional<int> slave;
    std::optional<int> reg_start;
    std::optional<int> qty;
    std::optional<int> scan;
    std::optional<int> timeout;
    std::optional<QString> command;  // its text in the selector
    std::optional<QString> format;
    std::optional<QString> order;
    bool connect = false;
    bool poll = false;
    std::optional<QString> tab;  // "Data", "Chart" or "Traffic Log"
};

class ModbusMasterApp : public QMainWindow {
    Q_OBJECT
public:
    // `with_settings`: the saved choices are loaded at start and saved at close.
    explicit ModbusMasterApp(bool with_settings = true);
    ~ModbusMasterApp() override;

    // Sets the controls as asked, then connects and starts polling if asked.
    void start_with(const StartRequest& request);

    // Where the port scan gets its names; tests put a list of their own here.
    static std::function<QStringList()>& port_source();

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
    // Saves the choices, and reads them back from the store's own answer: none
    // when they are saved, else why not ("The settings could not be saved to
    // {file}: {reason}").
    std::optional<QString> save_settings();
    void load_settings();
    // How closing the window tells that the settings could not be saved: a
    // message box, unless another way is given (the terminal, when the
    // system ends the program).
    void set_settings_failure_report(std::function<void(const QString&)> report);
    void update_order_ui();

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
    // The log's lines: from the tap's threads into the feed, from the feed
    // into the logger in batches.
    std::shared_ptr<TrafficFeed> feed_;
    QTimer* log_flush_ = nullptr;
    LogPanel* log_panel = nullptr;
    ModbusLogger* logger = nullptr;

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
    LogView* text_log = nullptr;
    QStatusBar* status = nullptr;

    // init_ui's parts, one a group box or tab, in the order they are shown.
    QGroupBox* build_connection_group(QWidget* parent);
    QGroupBox* build_polling_group(QWidget* parent);
    QGroupBox* build_command_group(QWidget* parent);
    void build_data_page();
    void build_log_page();
    void build_chart_page();
    // A tapping client's log_cb: into the feed, from any thread.
    LogCallback tap_callback();
    // What the feed holds, into the log now.
    void flush_log();
    void clear_log();
    // The format and the order the selectors hold.
    values::Format chosen_format() const;
    values::WordOrder chosen_order() const;
    // The Write Value field says why its text is no value, or nothing.
    void check_write_value();
    // The controls of the link's settings, enabled while no link is up.
    void enable_link_settings(bool enabled);

    // A poll's result: the table, then, once its status text is known, the
    // chart and a recording.
    struct PollRequest {
        int slave_id;
        int start_addr;
        int qty;
        int cmd_idx;
    };
    RenderedPoll render(int start_addr, const PollValues& values, bool is_bits) const;
    void fill_table(const RenderedPoll& poll);
    void take_poll_result(const PollRequest& request, int start_addr, const PollValues& values,
                          bool is_bits);
    void take_poll_status(const QString& text);
    std::optional<PollSample> pending_sample_;
    // The rows selected in the table, as the chart draws them.
    std::vector<int> selected_addresses() const;

    // Recording the polls to a file.
    void toggle_recording();
    void recording_failed(const QString& reason);
    void show_recording();
    QPushButton* btn_record = nullptr;
    QLabel* lbl_recording = nullptr;
    PollRecorder* recorder_ = nullptr;
    // Why the last recording ended or could not start, kept beside the poll
    // texts (which replace the status) until the next Record... or Stop.
    QString recording_note_;
    ChartPanel* chart_panel = nullptr;
    const bool with_settings_;
    std::function<void(const QString&)> settings_failure_report_;

    // Starts the workers and owns them; a child, found by the tests by name.
    LinkRunner* runner_ = nullptr;
    // The port the settings named, selected when the list holds it exactly.
    QString saved_port_;
    void select_saved_port();
};

}  // namespace korvane
