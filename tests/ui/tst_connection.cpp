// Opening and closing the link from the window, against the libmodbus slave.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QtTest>

#include "link/link_runner.h"
#include "peers.h"
#include "responder.h"
#include "ui/port_scan.h"
#include "window_support.h"

#ifdef _WIN32
#include "system_text.h"
#endif

using namespace korvane;

namespace {

// A port that is not there, and what the trial open says of it and of a host
// name that does not resolve, in the system's words.
#ifdef _WIN32
const QString missing_port = "COM199";
const QString no_such_port = QString::fromStdString(test::system_text(2));  // ERROR_FILE_NOT_FOUND
const QString no_such_host = QString::fromStdString(test::system_text(11001));  // WSAHOST_NOT_FOUND
#else
const QString missing_port = "/dev/korvane-missing";
const QString no_such_port = "No such file or directory";
const QString no_such_host = "Host not found (authoritative)";
#endif

// The enabled state of the controls that connecting and disconnecting change.
QString enabled_state(ModbusMasterApp& w) {
    const std::pair<const char*, QWidget*> controls[] = {
        {"connect", test::ui(w).btn_connect},    {"disconnect", test::ui(w).btn_disconnect},
        {"start", test::ui(w).btn_start_poll},   {"stop", test::ui(w).btn_stop_poll},
        {"write", test::ui(w).btn_write},        {"protocol", test::ui(w).combo_protocol},
        {"ports", test::ui(w).combo_ports},      {"ip", test::ui(w).line_ip},
        {"tcp_port", test::ui(w).spin_tcp_port}, {"baud", test::ui(w).combo_baud},
        {"timeout", test::ui(w).spin_timeout}};
    QStringList on;
    for (const auto& [name, widget] : controls) {
        if (widget->isEnabled())
            on << name;
    }
    return on.join(' ');
}

const QString link_down = "connect protocol ports ip tcp_port baud timeout";
const QString link_up = "disconnect start write";

}  // namespace

class TestConnection : public QObject {
    Q_OBJECT
    std::unique_ptr<test::LibmodbusSlave> slave_;
    std::unique_ptr<ModbusMasterApp> window_;
    int closed_port_ = 0;  // nobody listens there

    void use_tcp(const QString& host, int port) {
        test::ui(*window_).combo_protocol->setCurrentText("Modbus TCP");
        test::ui(*window_).line_ip->setText(host);
        test::ui(*window_).spin_tcp_port->setValue(port);
    }

private slots:
    void initTestCase() {
        test::isolate_settings();
        slave_ = test::LibmodbusSlave::tcp();
        QVERIFY(slave_->ok());
        closed_port_ = test::free_tcp_port();
    }
    void init() {
        test::set_ports({missing_port});
        window_ = std::make_unique<ModbusMasterApp>();
        window_->show();
    }
    void cleanup() { window_.reset(); }

    void tcp_connect_and_disconnect() {
        use_tcp("127.0.0.1", slave_->port());
        test::ui(*window_).btn_connect->click();
        QCOMPARE(test::ui(*window_).status->currentMessage(),
                 QString("Connected to 127.0.0.1:%1").arg(slave_->port()));
        QVERIFY(test::WindowProbe::is_connected(*window_));
        QCOMPARE(enabled_state(*window_), link_up);

        test::ui(*window_).btn_disconnect->click();
        QCOMPARE(test::ui(*window_).status->currentMessage(), QString("Disconnected"));
        QVERIFY(!test::WindowProbe::is_connected(*window_));
        QCOMPARE(enabled_state(*window_), link_down);
        QVERIFY(test::WindowProbe::client(*window_));  // closed, kept until the next attempt

        // A second connect makes a new client; the first one is let go.
        std::weak_ptr<ModbusClient> first = test::WindowProbe::client(*window_);
        test::ui(*window_).btn_connect->click();
        QVERIFY(test::WindowProbe::is_connected(*window_));
        QVERIFY(first.expired());
        test::ui(*window_).btn_disconnect->click();
    }

    void failures_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("host_or_port");  // host for TCP, port list entry for RTU
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("client_made");
        QTest::newRow("refused") << "Modbus TCP"
                                 << "127.0.0.1"
                                 << QString("Connection error with 127.0.0.1:%1").arg(closed_port_)
                                 << true;
        QTest::newRow("empty host") << "Modbus TCP"
                                    << ""
                                    << "Error: IP not provided" << false;
        // Blanks are no part of a host: a field of blanks alone is empty.
        QTest::newRow("blanks alone") << "Modbus TCP"
                                      << "   "
                                      << "Error: IP not provided" << false;
        QTest::newRow("host that does not resolve")
            << "Modbus TCP" << QString(70, 'b') + ".invalid"
            << "Connection exception: " + no_such_host << true;
        QTest::newRow("no port") << "Modbus RTU"
                                 << ""
                                 << "Error: No port selected" << false;
        QTest::newRow("port cannot be opened")
            << "Modbus RTU" << missing_port
            << "Failed to open " + missing_port + ": " + no_such_port << false;
#ifndef _WIN32
        // Windows has no such file: NUL opens and then fails as no serial line
        // does, in words that wine and Windows do not share.
        QTest::newRow("port is no serial line")
            << "Modbus RTU"
            << "/dev/null"
            << "Failed to open /dev/null: Inappropriate ioctl for device" << false;
#endif
    }
    void failures() {
        QFETCH(QString, protocol);
        QFETCH(QString, host_or_port);
        QFETCH(QString, status);
        QFETCH(bool, client_made);
        if (protocol == "Modbus TCP") {
            use_tcp(host_or_port, closed_port_);
        } else {
            test::set_ports(host_or_port.isEmpty() ? QStringList{} : QStringList{host_or_port});
            window_->refresh_ports();
        }
        const QString before = enabled_state(*window_);
        test::ui(*window_).btn_connect->click();
        QCOMPARE(test::ui(*window_).status->currentMessage(), status);
        QCOMPARE(bool(test::WindowProbe::client(*window_)), client_made);
        QVERIFY(!test::WindowProbe::is_connected(*window_));
        QCOMPARE(enabled_state(*window_), before);
        QCOMPARE(before, link_down);
    }

    // A failed trial open keeps the client of the earlier attempt.
    void failed_open_keeps_earlier_client() {
        use_tcp("127.0.0.1", slave_->port());
        test::ui(*window_).btn_connect->click();
        test::ui(*window_).btn_disconnect->click();
        const ClientPtr earlier = test::WindowProbe::client(*window_);
        test::ui(*window_).combo_protocol->setCurrentText("Modbus RTU");
        test::ui(*window_).btn_connect->click();
        QVERIFY(test::ui(*window_).status->currentMessage().startsWith("Failed to open " +
                                                                       missing_port + ": "));
        QCOMPARE(test::WindowProbe::client(*window_), earlier);
    }

    void protocol_view_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("labels");
        QTest::newRow("TCP") << "Modbus TCP"
                             << "ip tcp_port"
                             << "IP / Host:|TCP Port:";
        QTest::newRow("RTU") << "Modbus RTU"
                             << "ports refresh baud"
                             << "Port (COM):|Baud:";
    }
    void protocol_view() {
        QFETCH(QString, protocol);
        QFETCH(QString, shown);
        QFETCH(QString, labels);
        test::ui(*window_).combo_protocol->setCurrentText("Modbus TCP");
        test::ui(*window_).combo_protocol->setCurrentText(protocol);
        const std::pair<const char*, QWidget*> fields[] = {
            {"ports", test::ui(*window_).combo_ports},
            {"refresh", test::ui(*window_).btn_refresh_ports},
            {"ip", test::ui(*window_).line_ip},
            {"baud", test::ui(*window_).combo_baud},
            {"tcp_port", test::ui(*window_).spin_tcp_port}};
        QStringList visible;
        for (const auto& [name, w] : fields) {
            if (w->isVisible())
                visible << name;
        }
        QCOMPARE(visible.join(' '), shown);
        QCOMPARE(
            test::ui(*window_).lbl_port_ip->text() + "|" + test::ui(*window_).lbl_baud_port->text(),
            labels);
    }

    // RTU to TCP leaves the list; the way back rescans. A rescan keeps the
    // port that is current while it is still there, so the next Connect opens
    // the device the user chose; once it is gone, the first port is current.
    void rescans_on_the_way_back_to_rtu() {
        int scans = 0;
        QStringList ports{"/dev/ttyA", "/dev/ttyB", "/dev/ttyC"};
        ModbusMasterApp::port_source() = [&scans, &ports] {
            ++scans;
            return ports;
        };
        window_->refresh_ports();
        test::ui(*window_).combo_ports->setCurrentIndex(1);
        scans = 0;
        test::ui(*window_).combo_protocol->setCurrentText("Modbus TCP");
        QCOMPARE(scans, 0);
        QCOMPARE(test::ui(*window_).combo_ports->currentText(), QString("/dev/ttyB"));
        test::ui(*window_).combo_protocol->setCurrentText("Modbus RTU");
        QCOMPARE(scans, 1);
        QCOMPARE(test::ui(*window_).combo_ports->currentText(), QString("/dev/ttyB"));
        test::ui(*window_).combo_ports->setCurrentIndex(2);
        test::ui(*window_).btn_refresh_ports->click();
        QCOMPARE(scans, 2);
        QCOMPARE(test::ui(*window_).combo_ports->currentText(), QString("/dev/ttyC"));
        ports.removeAll("/dev/ttyC");
        test::ui(*window_).btn_refresh_ports->click();
        QCOMPARE(test::ui(*window_).combo_ports->currentText(), QString("/dev/ttyA"));
    }

    // Connected to the second port and polling, a Refresh keeps it: the next
    // Connect opens the same device.
    void refresh_while_connected_keeps_the_port() {
#ifdef _WIN32
        QSKIP("the pty pair of the slave is the Linux side's");
#else
        const auto rtu = test::LibmodbusSlave::rtu();
        QVERIFY(rtu->ok());
        const QString device = QString::fromStdString(rtu->device());
        test::set_ports({"/dev/korvane-first", device});
        test::ui(*window_).combo_protocol->setCurrentText("Modbus RTU");
        window_->refresh_ports();
        test::ui(*window_).combo_ports->setCurrentText(device);
        test::ui(*window_).combo_baud->setCurrentText("115200");
        test::ui(*window_).btn_connect->click();
        QVERIFY(test::WindowProbe::is_connected(*window_));
        test::ui(*window_).btn_refresh_ports->click();
        QCOMPARE(test::ui(*window_).combo_ports->currentText(), device);
        test::ui(*window_).btn_disconnect->click();
        test::ui(*window_).btn_connect->click();
        QCOMPARE(test::ui(*window_).status->currentMessage(), "Connected to " + device);
        test::ui(*window_).btn_disconnect->click();
#endif
    }

    // A path the scan does not list, typed in: a pty pair that a user who is
    // not root makes in a folder of their own.
    void a_typed_port() {
#ifdef _WIN32
        QSKIP("the pty pair of the slave is the Linux side's");
#else
        const auto rtu = test::LibmodbusSlave::rtu();
        QVERIFY(rtu->ok());
        const QString device = QString::fromStdString(rtu->device());
        test::set_ports({"/dev/ttyS0"});
        test::ui(*window_).combo_protocol->setCurrentText("Modbus RTU");
        window_->refresh_ports();
        QVERIFY(test::ui(*window_).combo_ports->isEditable());
        test::ui(*window_).combo_ports->setEditText(device);
        test::ui(*window_).combo_baud->setCurrentText("115200");
        test::ui(*window_).btn_connect->click();
        QCOMPARE(test::ui(*window_).status->currentMessage(), "Connected to " + device);
        // A rescan keeps it while it is there.
        test::ui(*window_).btn_disconnect->click();
        test::ui(*window_).btn_refresh_ports->click();
        QCOMPARE(test::ui(*window_).combo_ports->currentText(), device);
        QCOMPARE(test::ui(*window_).combo_ports->count(), 1);
#endif
    }

    // A port that another program holds (here another window) is refused at the
    // trial open, in the system's words and with what they mean.
    void port_held_by_another_program() {
#ifdef _WIN32
        if (test::under_wine())
            QSKIP("wine opens a COM port that is open already; Windows refuses it");
        const QString busy = QString::fromStdString(test::system_text(5));  // ERROR_ACCESS_DENIED
#else
        const QString busy = "Device or resource busy";
#endif
        auto rtu = test::LibmodbusSlave::rtu();
        QVERIFY(rtu->ok());
        const QString port = QString::fromStdString(rtu->device());
        test::set_ports({port});
        ModbusMasterApp holder;
        test::ui(holder).combo_baud->setCurrentText("115200");
        test::ui(holder).btn_connect->click();
        QCOMPARE(test::ui(holder).status->currentMessage(), "Connected to " + port);

        window_->refresh_ports();
        test::ui(*window_).btn_connect->click();
        QCOMPARE(test::ui(*window_).status->currentMessage(),
                 "Failed to open " + port + ": " + busy + " (another program holds the port)");
        QVERIFY(!test::WindowProbe::is_connected(*window_));
        test::ui(holder).btn_disconnect->click();
    }

    // Names as a person counts them, whatever order the system lists them in.
    void natural_order_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("ordered");
        QTest::newRow("COM2 before COM10")
            << QStringList{"COM10", "COM2", "COM1"} << QStringList{"COM1", "COM2", "COM10"};
        QTest::newRow("as wine lists them") << QStringList{"COM1", "COM12", "COM3", "COM13"}
                                            << QStringList{"COM1", "COM3", "COM12", "COM13"};
        QTest::newRow("case of the letters")
            << QStringList{"com12", "COM4", "Com3"} << QStringList{"Com3", "COM4", "com12"};
        QTest::newRow("leading zeros")
            << QStringList{"COM010", "COM9", "COM08"} << QStringList{"COM08", "COM9", "COM010"};
        QTest::newRow("Linux devices")
            << QStringList{"/dev/ttyUSB10", "/dev/ttyUSB2", "/dev/ttyACM0", "/dev/ttyS0"}
            << QStringList{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB2", "/dev/ttyUSB10"};
        QTest::newRow("more digits than a number holds")
            << QStringList{"COM100000000000000000000000", "COM99999999999999999999999"}
            << QStringList{"COM99999999999999999999999", "COM100000000000000000000000"};
        QTest::newRow("number within the name") << QStringList{"port10b", "port9c", "port9b"}
                                                << QStringList{"port9b", "port9c", "port10b"};
        QTest::newRow("prefix first")
            << QStringList{"COM1a", "COM1"} << QStringList{"COM1", "COM1a"};
        QTest::newRow("empty") << QStringList{} << QStringList{};
    }
    void natural_order() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, ordered);
        QCOMPARE(in_natural_order(names), ordered);
    }

    // The COM ports that wine maps (HKLM\Software\Wine\Ports, named by the runner)
    // reach the list from the registry, each once, in natural order.
    void com_ports_from_the_registry() {
#ifndef _WIN32
        QSKIP("the COM ports of the registry are Windows'");
#endif
        const QStringList mapped =
            qEnvironmentVariable("KORVANE_MAPPED_PORTS").split(' ', Qt::SkipEmptyParts);
        QVERIFY2(mapped.size() >= 2, "the runner names the COM ports it maps");
        const QStringList listed = scan_serial_ports();
        QStringList seen;
        for (const QString& port : listed) {
            if (mapped.contains(port))
                seen << port;
        }
        QCOMPARE(seen, mapped);
        QCOMPARE(listed, in_natural_order(listed));
        QCOMPARE(QSet<QString>(listed.begin(), listed.end()).size(), listed.size());

        ModbusMasterApp::port_source() = scan_serial_ports;
        test::ui(*window_).btn_refresh_ports->click();
        QStringList offered;
        for (int i = 0; i < test::ui(*window_).combo_ports->count(); ++i)
            offered << test::ui(*window_).combo_ports->itemText(i);
        QCOMPARE(offered, listed);
    }

    // Blanks around a host are no part of it.
    void host_with_blanks_around() {
        use_tcp(" 127.0.0.1 ", slave_->port());
        test::ui(*window_).btn_connect->click();
        QCOMPARE(test::ui(*window_).status->currentMessage(),
                 QString("Connected to 127.0.0.1:%1").arg(slave_->port()));
        test::ui(*window_).btn_disconnect->click();
    }

    // Modbus RTU over TCP to an independent slave, pymodbus's own RTU framer on
    // a socket: the fields are those of Modbus TCP, the frames RTU's.
    void rtu_over_tcp_to_an_independent_slave() {
        const auto pymodbus = test::PymodbusSlave::rtu_over_tcp();
        QVERIFY(pymodbus->ok());
        test::ui(*window_).combo_protocol->setCurrentText("Modbus RTU over TCP");
        QVERIFY(test::ui(*window_).line_ip->isVisible());
        QVERIFY(test::ui(*window_).spin_tcp_port->isVisible());
        QVERIFY(!test::ui(*window_).combo_ports->isVisible());
        QCOMPARE(test::ui(*window_).lbl_port_ip->text(), QString("IP / Host:"));
        test::ui(*window_).line_ip->setText("127.0.0.1");
        test::ui(*window_).spin_tcp_port->setValue(pymodbus->port());
        test::ui(*window_).btn_connect->click();
        QCOMPARE(test::ui(*window_).status->currentMessage(),
                 QString("Connected to 127.0.0.1:%1").arg(pymodbus->port()));
        QCOMPARE(enabled_state(*window_), link_up);
        test::ui(*window_).spin_reg_start->setValue(1);
        test::ui(*window_).spin_qty->setValue(2);
        window_->poll_data();
        QTRY_COMPARE(test::ui(*window_).status->currentMessage(), QString("Polling OK"));
        // holding[i] = 7 i; the RTU frame with its CRC on the socket.
        QCOMPARE(test::ui(*window_).table->item(0, 1)->text(), QString("7"));
        QCOMPARE(test::ui(*window_).table->item(1, 1)->text(), QString("14"));
        const QString log = test::ui(*window_).text_log->plain_text();
        QVERIFY2(log.contains("] TX: 01 03 00 01 00 02 95 CB"), qPrintable(log));
        test::ui(*window_).btn_disconnect->click();
    }

    // The time-out the field holds applies to the next Connect, and names
    // itself in the texts: a slave that does not answer.
    void the_time_out_in_force() {
        test::TcpResponder silent([](int, const test::Bytes&) { return test::Reply{}; });
        use_tcp("127.0.0.1", silent.port());
        test::ui(*window_).spin_timeout->setValue(300);
        test::ui(*window_).btn_connect->click();
        QVERIFY(test::WindowProbe::is_connected(*window_));
        QVERIFY(!test::ui(*window_).spin_timeout->isEnabled());
        // Changed while connected (as a restored setting would be): not in force yet.
        test::ui(*window_).spin_timeout->setValue(700);
        window_->poll_data();
        QTRY_VERIFY(test::ui(*window_).status->currentMessage().startsWith("Error/Timeout"));
        QCOMPARE(test::ui(*window_).status->currentMessage(),
                 QString("Error/Timeout on Slave 1: no response within 300 ms"));
        test::ui(*window_).btn_disconnect->click();
        QVERIFY(test::ui(*window_).spin_timeout->isEnabled());
    }

    // Stop Polling with a silent slave, then Disconnect: the request that the
    // Disconnect cut short ends without a text of its own.
    void disconnect_ends_at_disconnected() {
        test::TcpResponder silent([](int, const test::Bytes&) { return test::Reply{}; });
        use_tcp("127.0.0.1", silent.port());
        test::ui(*window_).spin_timeout->setValue(5000);
        test::ui(*window_).btn_connect->click();
        QVERIFY(test::WindowProbe::is_connected(*window_));
        window_->poll_data();
        QTRY_COMPARE(silent.requests().size(), std::size_t(1));
        test::ui(*window_).btn_disconnect->click();
        auto* runner = test::control<LinkRunner>(*window_, "link_runner");
        QTRY_VERIFY(!runner->poll_running());
        QTest::qWait(100);  // what the worker queued is delivered
        QCOMPARE(test::ui(*window_).status->currentMessage(), QString("Disconnected"));
    }

    // After a TCP link is closed, the baud selector is usable again for RTU.
    void baud_enabled_after_tcp_disconnect() {
        use_tcp("127.0.0.1", slave_->port());
        test::ui(*window_).btn_connect->click();
        QVERIFY(!test::ui(*window_).combo_baud->isEnabled());
        test::ui(*window_).btn_disconnect->click();
        test::ui(*window_).combo_protocol->setCurrentText("Modbus RTU");
        QVERIFY(test::ui(*window_).combo_baud->isVisible());
        QVERIFY(test::ui(*window_).combo_baud->isEnabled());
    }

    // A virtual port made by socat is listed by the real scan, and the window connects over
    // it. On Windows the runner maps the socat end to COM12 through wine's registry.
    void rtu_over_virtual_port() {
        ModbusMasterApp::port_source() = scan_serial_ports;
        auto rtu = test::LibmodbusSlave::rtu();
        QVERIFY(rtu->ok());
#ifdef _WIN32
        const QString link = QString::fromStdString(rtu->device());
#else
        const QString link =
            "/dev/ttyKorvaneTest" + QString::number(QCoreApplication::applicationPid());
        QFile::remove(link);
        if (!QFile::link(QString::fromStdString(rtu->device()), link)) {
            QSKIP("cannot make a link in /dev (not root)");
        }
        auto remove_link = qScopeGuard([&] { QFile::remove(link); });
#endif
        QVERIFY(scan_serial_ports().contains(link));
        window_->refresh_ports();
        const int index = test::ui(*window_).combo_ports->findText(link);
        QVERIFY(index >= 0);
        test::ui(*window_).combo_ports->setCurrentIndex(index);
        test::ui(*window_).combo_baud->setCurrentText("115200");
        test::ui(*window_).btn_connect->click();
        QCOMPARE(test::ui(*window_).status->currentMessage(), "Connected to " + link);
        QCOMPARE(enabled_state(*window_), link_up);

        // A request shows its TX line and then its RX line, stamped.
        test::ui(*window_).spin_qty->setValue(2);
        window_->poll_data();
        QTRY_COMPARE(test::ui(*window_).status->currentMessage(), QString("Polling OK"));
        const QStringList lines = test::ui(*window_).text_log->plain_text().split('\n');
        QCOMPARE(lines.size(), 2);
        const QRegularExpression stamp(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] )");
        QVERIFY(stamp.match(lines[0]).hasMatch());
        QVERIFY(stamp.match(lines[1]).hasMatch());
        QCOMPARE(lines[0].mid(26), QString("TX: 01 03 00 00 00 02 C4 0B"));
        // holding[0] = 0, holding[1] = 7
        QCOMPARE(lines[1].mid(26), QString("RX: 01 03 04 00 00 00 07 BB F1"));
        test::ui(*window_).btn_disconnect->click();
    }

    void tcp_request_in_log() {
        use_tcp("127.0.0.1", slave_->port());
        test::ui(*window_).btn_connect->click();
        test::ui(*window_).spin_reg_start->setValue(3);
        test::ui(*window_).spin_qty->setValue(1);
        window_->poll_data();
        QTRY_COMPARE(test::ui(*window_).status->currentMessage(), QString("Polling OK"));
        const QStringList lines = test::ui(*window_).text_log->plain_text().split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].contains("] TX: 00 01 00 00 00 06 01 03 00 03 00 01"));
        QVERIFY(lines[1].contains("] RX: 00 01 00 00 00 05 01 03 02 00 15"));
    }
};

QTEST_MAIN(TestConnection)
#include "tst_connection.moc"
