// Construction of the window, its menu and its controls; the teardown.
#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "link/link_runner.h"
#include "link/poll_worker.h"
#include "link/traffic_feed.h"
#include "ui/chart_panel.h"
#include "ui/choices.h"
#include "ui/log_panel.h"
#include "ui/modbus_logger.h"
#include "ui/poll_recorder.h"
#include "ui/port_scan.h"
#include "ui/protocol.h"

namespace korvane {
namespace {

QSpinBox* make_spin(int minimum, int maximum, int value, QWidget* parent) {
    auto* spin = new QSpinBox(parent);
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    return spin;
}

// A field of the range the command line checks too.
QSpinBox* make_spin(const NumberRange& range, QWidget* parent) {
    return make_spin(range.minimum, range.maximum, range.initial, parent);
}

// A button as wide as its text and the style's padding around it. Styles such as
// Fusion make every push button at least 80 px wide; the connection row, eleven
// controls at a minimum window width of 700 px, cannot afford that three times.
void fit_to_text(QPushButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    QStyle* style = button->style();
    const int padding = style->pixelMetric(QStyle::PM_ButtonMargin, &option, button) +
                        2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button);
    const int text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width();
    button->setFixedWidth(std::min(text + padding, button->sizeHint().width()));
}

// A host field as wide as an IPv4 address with its dots, not Qt's 17 average
// characters: at the default width the connection row holds the longest
// protocol's name beside it. A longer name scrolls in the field.
class HostEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    QSize sizeHint() const override {
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QMargins text = textMargins();
        const int width = fontMetrics().horizontalAdvance(QStringLiteral("255.255.255.255")) +
                          2 * kHorizontalMargin + text.left() + text.right();
        const QSize hint = QLineEdit::sizeHint();
        const QSize wanted = style()->sizeFromContents(QStyle::CT_LineEdit, &option,
                                                       QSize(width, hint.height()), this);
        return {std::min(wanted.width(), hint.width()), hint.height()};
    }

private:
    // What QLineEdit keeps between its frame and its text on each side.
    static constexpr int kHorizontalMargin = 2;
};

// A selector as wide as the entry it shows; its list still shows every entry
// whole. The protocol's longest name would take the connection row's room
// from the fields that go with a shorter one.
class CurrentEntryCombo : public QComboBox {
public:
    explicit CurrentEntryCombo(QWidget* parent) : QComboBox(parent) {
        connect(this, &QComboBox::currentIndexChanged, this, [this] { updateGeometry(); });
    }
    QSize sizeHint() const override { return size_for(currentText()); }
    QSize minimumSizeHint() const override { return size_for(currentText()); }

private:
    QSize size_for(const QString& text) const {
        QStyleOptionComboBox option;
        initStyleOption(&option);
        const QSize contents(fontMetrics().horizontalAdvance(text), fontMetrics().height());
        // Room for the text is what the style draws it in; its frame and arrow come around it.
        return style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, this);
    }
};

}  // namespace

std::function<QStringList()>& ModbusMasterApp::port_source() {
    static std::function<QStringList()> source = scan_serial_ports;
    return source;
}

ModbusMasterApp::ModbusMasterApp(bool with_settings)
    : QMainWindow(nullptr), with_settings_(with_settings) {
    qRegisterMetaType<korvane::PollValues>();

    setWindowTitle(QStringLiteral("Korvane"));
    setMinimumWidth(700);
    resize(750, 600);
    const QString icon_path =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("icon.png"));
    if (QFileInfo::exists(icon_path)) {
        setWindowIcon(QIcon(icon_path));
    }

    create_menu();

    client.reset();
    is_connected = false;

    // The tap's lines reach the log in batches, while the feed holds any.
    feed_ = std::make_shared<TrafficFeed>();
    log_flush_ = new QTimer(this);
    log_flush_->setInterval(50);
    connect(log_flush_, &QTimer::timeout, this, &ModbusMasterApp::flush_log);
    // By the slot's name: nothing of ours goes from the tap's thread to this
    // one but the queued call Qt makes.
    feed_->on_waiting(
        [timer = log_flush_] { QMetaObject::invokeMethod(timer, "start", Qt::QueuedConnection); });

    runner_ = new LinkRunner(this);
    runner_->setObjectName(QStringLiteral("link_runner"));
    poll_timer = new QTimer(this);
    poll_timer->setObjectName(QStringLiteral("poll_timer"));
    connect(poll_timer, &QTimer::timeout, this, &ModbusMasterApp::poll_data);

    init_ui();
    if (with_settings_) {
        load_settings();
    }
    update_protocol_ui();
    update_order_ui();
    // The rescan of the protocol view refilled the port list: select the saved port again.
    select_saved_port();
}

ModbusMasterApp::~ModbusMasterApp() {
    // A request may still wait on a silent slave: cut it short and let every
    // worker finish before the window and the clients go.
    poll_timer->stop();
    runner_->shut_down();
    // A client kept beyond the window may still tap: nothing is to wake then.
    feed_->on_waiting({});
}

void ModbusMasterApp::create_menu() {
    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    auto* about = new QAction(QStringLiteral("About"), this);
    connect(about, &QAction::triggered, this, &ModbusMasterApp::show_about);
    help->addAction(about);
}

void ModbusMasterApp::show_about() {
    QMessageBox::about(this, QStringLiteral("About Korvane"),
                       QStringLiteral("<h3>Korvane</h3><p><b>Version 1.0.0</b></p><p>A premium and "
                                      "compact tool for Modbus (RTU and TCP) industrial "
                                      "commissioning, debugging, and monitoring.</p>"));
}

void ModbusMasterApp::init_ui() {
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* main_layout = new QVBoxLayout(central);
    main_layout->setSpacing(10);
    main_layout->addWidget(build_connection_group(central));
    main_layout->addWidget(build_polling_group(central));
    main_layout->addWidget(build_command_group(central));
    tabs = new QTabWidget(central);
    tabs->setObjectName(QStringLiteral("tabs"));
    build_data_page();
    build_log_page();
    build_chart_page();
    main_layout->addWidget(tabs);

    status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("status"));
    setStatusBar(status);
    // Where a recording goes and how far it is, at the right; the status
    // texts go on beside it.
    lbl_recording = new QLabel(status);
    lbl_recording->setObjectName(QStringLiteral("lbl_recording"));
    lbl_recording->setVisible(false);
    status->addPermanentWidget(lbl_recording);
    status->showMessage(QStringLiteral("Disconnected"));
}

QGroupBox* ModbusMasterApp::build_connection_group(QWidget* parent) {
    auto* conn_group = new QGroupBox(QStringLiteral("Connection Settings"), parent);
    auto* conn_row = new QHBoxLayout(conn_group);
    conn_row->addWidget(new QLabel(QStringLiteral("Protocol:"), conn_group));
    combo_protocol = new CurrentEntryCombo(conn_group);
    combo_protocol->setObjectName(QStringLiteral("combo_protocol"));
    combo_protocol->addItems(protocol_names());
    connect(combo_protocol, &QComboBox::currentTextChanged, this,
            &ModbusMasterApp::update_protocol_ui);
    conn_row->addWidget(combo_protocol);
    lbl_port_ip = new QLabel(QStringLiteral("Port (COM):"), conn_group);
    lbl_port_ip->setObjectName(QStringLiteral("lbl_port_ip"));
    conn_row->addWidget(lbl_port_ip);
    combo_ports = new QComboBox(conn_group);
    combo_ports->setObjectName(QStringLiteral("combo_ports"));
    // A port the scan does not list (a pty pair made in one's own folder) is typed in.
    combo_ports->setEditable(true);
    combo_ports->setInsertPolicy(QComboBox::NoInsert);
    combo_ports->setToolTip(
        QStringLiteral("The serial port: pick one the scan found, or type the path of another"));
    // As wide as the longest name of each scan, not only the first. Where the row is
    // short of room (below the default width) this selector is the one that gives:
    // it keeps its arrow and one character, and its list still shows whole names.
    combo_ports->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    combo_ports->setMinimumContentsLength(1);
    refresh_ports();
    conn_row->addWidget(combo_ports);
    btn_refresh_ports = new QPushButton(QStringLiteral("\u21BB Refresh"), conn_group);
    btn_refresh_ports->setObjectName(QStringLiteral("btn_refresh_ports"));
    btn_refresh_ports->setToolTip(QStringLiteral("Scan serial ports again"));
    connect(btn_refresh_ports, &QPushButton::clicked, this, &ModbusMasterApp::refresh_ports);
    fit_to_text(btn_refresh_ports);
    conn_row->addWidget(btn_refresh_ports);
    line_ip = new HostEdit(QStringLiteral("127.0.0.1"), conn_group);
    line_ip->setObjectName(QStringLiteral("line_ip"));
    line_ip->setVisible(false);
    conn_row->addWidget(line_ip);
    lbl_baud_port = new QLabel(QStringLiteral("Baud:"), conn_group);
    lbl_baud_port->setObjectName(QStringLiteral("lbl_baud_port"));
    conn_row->addWidget(lbl_baud_port);
    combo_baud = new QComboBox(conn_group);
    combo_baud->setObjectName(QStringLiteral("combo_baud"));
    combo_baud->addItems(baud_rates());
    conn_row->addWidget(combo_baud);
    spin_tcp_port = make_spin(tcp_port_range(), conn_group);
    spin_tcp_port->setObjectName(QStringLiteral("spin_tcp_port"));
    spin_tcp_port->setVisible(false);
    conn_row->addWidget(spin_tcp_port);
    btn_connect = new QPushButton(QStringLiteral("Connect"), conn_group);
    btn_connect->setObjectName(QStringLiteral("btn_connect"));
    connect(btn_connect, &QPushButton::clicked, this, &ModbusMasterApp::connect_client);
    fit_to_text(btn_connect);
    conn_row->addWidget(btn_connect);
    btn_disconnect = new QPushButton(QStringLiteral("Disconnect"), conn_group);
    btn_disconnect->setObjectName(QStringLiteral("btn_disconnect"));
    btn_disconnect->setEnabled(false);
    connect(btn_disconnect, &QPushButton::clicked, this, &ModbusMasterApp::disconnect_client);
    fit_to_text(btn_disconnect);
    conn_row->addWidget(btn_disconnect);
    conn_row->addStretch();
    return conn_group;
}

QGroupBox* ModbusMasterApp::build_polling_group(QWidget* parent) {
    auto* poll_group = new QGroupBox(QStringLiteral("Polling Parameters"), parent);
    auto* poll_row = new QHBoxLayout(poll_group);
    poll_row->addWidget(new QLabel(QStringLiteral("Slave ID:"), poll_group));
    spin_slave = make_spin(slave_range(), poll_group);
    spin_slave->setObjectName(QStringLiteral("spin_slave"));
    poll_row->addWidget(spin_slave);
    poll_row->addWidget(new QLabel(QStringLiteral("Scan:"), poll_group));
    spin_scan = make_spin(scan_range(), poll_group);
    spin_scan->setObjectName(QStringLiteral("spin_scan"));
    spin_scan->setSuffix(QStringLiteral(" ms"));
    poll_row->addWidget(spin_scan);
    // The connection row has no room left: the link's time-out stands here.
    poll_row->addWidget(new QLabel(QStringLiteral("Time-out:"), poll_group));
    spin_timeout = make_spin(timeout_range(), poll_group);
    spin_timeout->setObjectName(QStringLiteral("spin_timeout"));
    spin_timeout->setSuffix(QStringLiteral(" ms"));
    spin_timeout->setToolTip(QStringLiteral(
        "How long a request waits for its answer; it applies from the next Connect"));
    poll_row->addWidget(spin_timeout);
    poll_row->addWidget(new QLabel(QStringLiteral("Register:"), poll_group));
    spin_reg_start = make_spin(register_range(), poll_group);
    spin_reg_start->setObjectName(QStringLiteral("spin_reg_start"));
    poll_row->addWidget(spin_reg_start);
    poll_row->addWidget(new QLabel(QStringLiteral("Qty:"), poll_group));
    spin_qty = make_spin(qty_range(), poll_group);
    spin_qty->setObjectName(QStringLiteral("spin_qty"));
    poll_row->addWidget(spin_qty);
    poll_row->addStretch();
    return poll_group;
}

QGroupBox* ModbusMasterApp::build_command_group(QWidget* parent) {
    // "&&" shows one "&": a single one would make a keyboard mnemonic of the next letter.
    auto* cmd_group = new QGroupBox(QStringLiteral("Commands && Actions"), parent);
    auto* cmd_row = new QHBoxLayout(cmd_group);
    cmd_row->addWidget(new QLabel(QStringLiteral("Command:"), cmd_group));
    combo_command = new QComboBox(cmd_group);
    combo_command->setObjectName(QStringLiteral("combo_command"));
    // At the minimum width this row is short of room for all of it: this
    // selector gives, and its list still shows whole texts.
    combo_command->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    combo_command->setMinimumContentsLength(1);
    combo_command->addItems(command_texts());
    // A value typed for a write is read as the command writes it.
    connect(combo_command, &QComboBox::currentIndexChanged, this,
            &ModbusMasterApp::check_write_value);
    cmd_row->addWidget(combo_command);
    cmd_row->addWidget(new QLabel(QStringLiteral("Format:"), cmd_group));
    combo_format = new QComboBox(cmd_group);
    combo_format->setObjectName(QStringLiteral("combo_format"));
    combo_format->addItems(format_names());
    connect(combo_format, &QComboBox::currentTextChanged, this,
            &ModbusMasterApp::update_table_format);
    cmd_row->addWidget(combo_format);
    cmd_row->addWidget(new QLabel(QStringLiteral("Order:"), cmd_group));
    combo_order = new QComboBox(cmd_group);
    combo_order->setObjectName(QStringLiteral("combo_order"));
    for (const values::WordOrder order : values::all_orders) {
        combo_order->addItem(QString::fromUtf8(
            values::name_of(order).data(), static_cast<qsizetype>(values::name_of(order).size())));
        combo_order->setItemData(combo_order->count() - 1,
                                 QString::fromStdString(values::order_example(order)),
                                 Qt::ToolTipRole);
    }
    connect(combo_order, &QComboBox::currentIndexChanged, this, &ModbusMasterApp::update_order_ui);
    cmd_row->addWidget(combo_order);
    btn_start_poll = new QPushButton(QStringLiteral("Start Polling"), cmd_group);
    btn_start_poll->setObjectName(QStringLiteral("btn_start_poll"));
    btn_start_poll->setEnabled(false);
    connect(btn_start_poll, &QPushButton::clicked, this, &ModbusMasterApp::start_polling);
    fit_to_text(btn_start_poll);
    cmd_row->addWidget(btn_start_poll);
    btn_stop_poll = new QPushButton(QStringLiteral("Stop Polling"), cmd_group);
    btn_stop_poll->setObjectName(QStringLiteral("btn_stop_poll"));
    btn_stop_poll->setEnabled(false);
    connect(btn_stop_poll, &QPushButton::clicked, this, &ModbusMasterApp::stop_polling);
    fit_to_text(btn_stop_poll);
    cmd_row->addWidget(btn_stop_poll);
    cmd_row->addStretch();
    return cmd_group;
}

// The Data tab: the table and the single write.
void ModbusMasterApp::build_data_page() {
    auto* data_page = new QWidget(tabs);
    auto* data_layout = new QVBoxLayout(data_page);
    table = new QTableWidget(0, 3, data_page);
    table->setObjectName(QStringLiteral("table"));
    table->setHorizontalHeaderLabels({QStringLiteral("Address"), QStringLiteral("Formatted Value"),
                                      QStringLiteral("Value (Hex)")});
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->verticalHeader()->setVisible(false);
    table->setMinimumHeight(250);
    // The rows selected are the values the chart draws.
    connect(table, &QTableWidget::itemSelectionChanged, this,
            [this] { chart_panel->show_addresses(selected_addresses()); });
    data_layout->addWidget(table);
    auto* write_row = new QHBoxLayout();
    write_row->addWidget(new QLabel(QStringLiteral("Write Address:"), data_page));
    spin_write_addr = make_spin(0, 65535, 0, data_page);
    spin_write_addr->setObjectName(QStringLiteral("spin_write_addr"));
    write_row->addWidget(spin_write_addr);
    write_row->addWidget(new QLabel(QStringLiteral("Write Value:"), data_page));
    line_write_val = new QLineEdit(QStringLiteral("0"), data_page);
    line_write_val->setObjectName(QStringLiteral("line_write_val"));
    line_write_val->setToolTip(QStringLiteral(
        "The value as the Format shows it: decimal or 0x hexadecimal for the integer formats, "
        "1.5, 1e-3, nan or inf for the floats, text for ASCII; a coil is on for any number but 0"));
    connect(line_write_val, &QLineEdit::textChanged, this, &ModbusMasterApp::check_write_value);
    connect(line_write_val, &QLineEdit::returnPressed, this, &ModbusMasterApp::write_data);
    write_row->addWidget(line_write_val);
    btn_write = new QPushButton(QStringLiteral("Write"), data_page);
    btn_write->setObjectName(QStringLiteral("btn_write"));
    btn_write->setEnabled(false);
    connect(btn_write, &QPushButton::clicked, this, &ModbusMasterApp::write_data);
    write_row->addWidget(btn_write);
    // Why the text typed is no value of the format: nothing is sent then.
    lbl_write_problem = new QLabel(data_page);
    lbl_write_problem->setObjectName(QStringLiteral("lbl_write_problem"));
    lbl_write_problem->setWordWrap(true);
    QPalette warning = lbl_write_problem->palette();
    warning.setColor(QPalette::WindowText, QColor(0xB0, 0x00, 0x20));
    lbl_write_problem->setPalette(warning);
    write_row->addWidget(lbl_write_problem, 1);
    write_row->addStretch();
    btn_record = new QPushButton(QStringLiteral("Record..."), data_page);
    btn_record->setObjectName(QStringLiteral("btn_record"));
    btn_record->setToolTip(
        QStringLiteral("Append each poll's values, as the table shows them, to a CSV file"));
    connect(btn_record, &QPushButton::clicked, this, &ModbusMasterApp::toggle_recording);
    write_row->addWidget(btn_record);
    data_layout->addLayout(write_row);
    tabs->addTab(data_page, tab_title(Tab::data));
}

// The Chart tab, and what records the polls.
void ModbusMasterApp::build_chart_page() {
    chart_panel = new ChartPanel(tabs);
    chart_panel->setObjectName(QStringLiteral("chart_panel"));
    tabs->addTab(chart_panel, tab_title(Tab::chart));
    recorder_ = new PollRecorder(this);
    recorder_->setObjectName(QStringLiteral("poll_recorder"));
    connect(recorder_, &PollRecorder::failed, this, &ModbusMasterApp::recording_failed);
    // The file's own thread writes the lines: the count is read twice a second.
    auto* recording_shown = new QTimer(this);
    connect(recording_shown, &QTimer::timeout, this, &ModbusMasterApp::show_recording);
    recording_shown->start(500);
}

// The Traffic Log tab.
void ModbusMasterApp::build_log_page() {
    log_panel = new LogPanel(tabs);
    log_panel->setObjectName(QStringLiteral("log_panel"));
    text_log = log_panel->view();
    logger = log_panel->logger();
    connect(log_panel, &LogPanel::clear_clicked, this, &ModbusMasterApp::clear_log);
    connect(log_panel, &LogPanel::save_clicked, this, &ModbusMasterApp::save_log);
    tabs->addTab(log_panel, tab_title(Tab::traffic_log));
}

void ModbusMasterApp::closeEvent(QCloseEvent* event) {
    if (with_settings_) {
        if (const std::optional<QString> failure = save_settings()) {
            if (settings_failure_report_) {
                settings_failure_report_(*failure);
            } else {
                QMessageBox::warning(this, QStringLiteral("Settings not saved"), *failure);
            }
        }
    }
    event->accept();
}

void ModbusMasterApp::set_settings_failure_report(std::function<void(const QString&)> report) {
    settings_failure_report_ = std::move(report);
}

bool ModbusMasterApp::event(QEvent* event) {
    // Qt shows a menu entry's status tip (empty here) in place of the status
    // text, and leaves it empty when the menu closes: "Disconnected" or a
    // fault would be lost.
    if (event->type() == QEvent::StatusTip) {
        return true;
    }
    return QMainWindow::event(event);
}

}  // namespace korvane
