// Opening and closing the link: port scan, protocol view, connect, disconnect.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>

#include "link/client_factory.h"
#include "link/link_runner.h"
#include "ui/main_window.h"
#include "ui/modbus_logger.h"

namespace korvane {
namespace {

constexpr std::chrono::milliseconds link_timeout{1000};
const QString rtu_protocol = QStringLiteral("Modbus RTU");

}  // namespace

void ModbusMasterApp::refresh_ports() {
    combo_ports->clear();
    combo_ports->addItems(port_source()());
}

void ModbusMasterApp::update_protocol_ui() {
    const bool rtu = combo_protocol->currentText() == rtu_protocol;
    combo_ports->setVisible(rtu);
    btn_refresh_ports->setVisible(rtu);
    line_ip->setVisible(!rtu);
    lbl_port_ip->setText(rtu ? QStringLiteral("Port (COM):") : QStringLiteral("IP / Host:"));
    combo_baud->setVisible(rtu);
    spin_tcp_port->setVisible(!rtu);
    lbl_baud_port->setText(rtu ? QStringLiteral("Baud:") : QStringLiteral("TCP Port:"));
    if (rtu) {
        refresh_ports();
    }
}

void ModbusMasterApp::connect_client() {
    const QString protocol = combo_protocol->currentText();
    try {
        QString conn_name;
        if (protocol == rtu_protocol) {
            const QString port = combo_ports->currentText();
            const int baud = combo_baud->currentText().toInt();
            if (port.isEmpty()) {
                status->showMessage(QStringLiteral("Error: No port selected"));
                return;
            }
            // A wrong or busy port is reported before a client is made.
            if (const auto reason = probe_serial_port(port.toStdString(), baud)) {
                const QString text = QStringLiteral("Failed to open %1: %2")
                                         .arg(port, QString::fromStdString(*reason));
                status->showMessage(text);
                logger->log_traffic(QStringLiteral("ERROR"), text);  // dropped: not the wire
                return;
            }
            client = make_serial_client(tap_callback(), port.toStdString(), baud, link_timeout);
            conn_name = port;
        } else {
            const QString host = line_ip->text();
            if (host.isEmpty()) {
                status->showMessage(QStringLiteral("Error: IP not provided"));
                return;
            }
            const int tcp_port = spin_tcp_port->value();
            client = make_tcp_client(tap_callback(), host.toStdString(), tcp_port, link_timeout);
            conn_name = QStringLiteral("%1:%2").arg(host).arg(tcp_port);
        }
        runner_->remember(client);

        if (client->connect()) {
            is_connected = true;
            btn_connect->setEnabled(false);
            btn_disconnect->setEnabled(true);
            btn_start_poll->setEnabled(true);
            btn_write->setEnabled(true);
            combo_protocol->setEnabled(false);
            combo_ports->setEnabled(false);
            line_ip->setEnabled(false);
            spin_tcp_port->setEnabled(false);
            combo_baud->setEnabled(false);
            status->showMessage(QStringLiteral("Connected to %1").arg(conn_name));
            // The logger drops INFO and ERROR: only wire traffic reaches the log.
            logger->log_traffic(QStringLiteral("INFO"),
                                QStringLiteral("Connected to %1").arg(conn_name));
        } else {
            status->showMessage(QStringLiteral("Connection error with %1").arg(conn_name));
            logger->log_traffic(QStringLiteral("ERROR"),
                                QStringLiteral("Failed to connect: %1").arg(conn_name));
        }
    } catch (const std::exception& failure) {
        status->showMessage(
            QStringLiteral("Connection exception: %1").arg(QString::fromStdString(failure.what())));
    }
}

void ModbusMasterApp::disconnect_client() {
    stop_polling();
    if (client) {
        client->close();
    }
    is_connected = false;
    btn_connect->setEnabled(true);
    btn_disconnect->setEnabled(false);
    btn_start_poll->setEnabled(false);
    btn_stop_poll->setEnabled(false);
    btn_write->setEnabled(false);
    combo_protocol->setEnabled(true);
    combo_ports->setEnabled(true);
    line_ip->setEnabled(true);
    spin_tcp_port->setEnabled(true);
    // The baud selector comes back whatever the protocol: it is disabled only while a link is up.
    combo_baud->setEnabled(true);
    status->showMessage(QStringLiteral("Disconnected"));
    logger->log_traffic(QStringLiteral("INFO"), QStringLiteral("Disconnected"));  // dropped
}

}  // namespace korvane
