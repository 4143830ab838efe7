// Opening and closing the link: port scan, protocol view, connect, disconnect.
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>

#include "link/client_factory.h"
#include "link/link_runner.h"
#include "ui/main_window.h"
#include "ui/modbus_logger.h"
#include "ui/protocol.h"

namespace korvane {
namespace {

int listed_at(const QComboBox* ports, const QString& port) {
    return ports->findText(port, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

}  // namespace

void ModbusMasterApp::refresh_ports() {
    // The port in use stays current while it is there, so the next Connect
    // opens the device the user chose; only a port that is gone gives way
    // to the first one listed. A listed port is there while the scan lists
    // it; a path typed in, while the path is.
    const QString current = combo_ports->currentText();
    const bool typed = !current.isEmpty() && listed_at(combo_ports, current) < 0;
    combo_ports->clear();
    combo_ports->addItems(port_source()());
    if (const int listed = listed_at(combo_ports, current); listed >= 0) {
        combo_ports->setCurrentIndex(listed);
    } else if (typed && QFileInfo::exists(current)) {
        combo_ports->setEditText(current);
    }
}

void ModbusMasterApp::update_protocol_ui() {
    const bool rtu = protocol_named(combo_protocol->currentText()) == Protocol::rtu;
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

void ModbusMasterApp::enable_link_settings(bool enabled) {
    combo_protocol->setEnabled(enabled);
    combo_ports->setEnabled(enabled);
    line_ip->setEnabled(enabled);
    spin_tcp_port->setEnabled(enabled);
    // The baud selector comes back whatever the protocol: it is disabled only while a link is up.
    combo_baud->setEnabled(enabled);
    spin_timeout->setEnabled(enabled);
}

void ModbusMasterApp::connect_client() {
    const Protocol protocol = protocol_named(combo_protocol->currentText());
    // The time-out in force for this connection's every text.
    const std::chrono::milliseconds timeout(spin_timeout->value());
    try {
        QString conn_name;
        if (protocol == Protocol::rtu) {
            const QString port = combo_ports->currentText().trimmed();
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
            client = make_serial_client(tap_callback(), port.toStdString(), baud, timeout);
            conn_name = port;
        } else {
            // Blanks around a host are no part of it.
            const QString host = line_ip->text().trimmed();
            if (host.isEmpty()) {
                status->showMessage(QStringLiteral("Error: IP not provided"));
                return;
            }
            const int tcp_port = spin_tcp_port->value();
            client = protocol == Protocol::rtu_over_tcp
                         ? make_rtu_over_tcp_client(tap_callback(), host.toStdString(), tcp_port,
                                                    timeout)
                         : make_tcp_client(tap_callback(), host.toStdString(), tcp_port, timeout);
            conn_name = QStringLiteral("%1:%2").arg(host).arg(tcp_port);
        }
        runner_->remember(client);

        if (client->connect()) {
            is_connected = true;
            btn_connect->setEnabled(false);
            btn_disconnect->setEnabled(true);
            btn_start_poll->setEnabled(true);
            btn_write->setEnabled(true);
            enable_link_settings(false);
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
    enable_link_settings(true);
    status->showMessage(QStringLiteral("Disconnected"));
    logger->log_traffic(QStringLiteral("INFO"), QStringLiteral("Disconnected"));  // dropped
}

}  // namespace korvane
