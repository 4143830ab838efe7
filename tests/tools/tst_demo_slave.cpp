// The demo slave serves what it says it serves, over TCP and over RTU, and its
// command line does what its usage text and its manual page say.
#include <QRegularExpression>
#include <QtTest>
#include <csignal>

#include "modbus/rtu_client.h"
#include "modbus/tcp_client.h"
#include "peers.h"
#include "qt_strings.h"

using namespace korvane;
using namespace std::chrono_literals;

class TestDemoSlave : public QObject {
    Q_OBJECT
private slots:
    // args: PORT and DEVICE stand for the free TCP port and the pty end it serves.
    void serves_its_map_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("baud");
        QTest::newRow("tcp, port alone") << QStringList{"PORT"} << 0;
        QTest::newRow("tcp, --port N") << QStringList{"--port", "PORT"} << 0;
        QTest::newRow("tcp, --port=N") << QStringList{"--port=PORT"} << 0;
        QTest::newRow("tcp, -p N") << QStringList{"-p", "PORT"} << 0;
        QTest::newRow("rtu, --rtu DEVICE 19200")
            << QStringList{"--rtu", "DEVICE", "19200"} << 19200;
        QTest::newRow("rtu, --rtu DEVICE at 9600") << QStringList{"--rtu", "DEVICE"} << 9600;
    }
    void serves_its_map() {
        QFETCH(QStringList, args);
        QFETCH(int, baud);
        std::unique_ptr<test::PtyPair> pty;
        int port = 0;
        QByteArray serving;
        if (baud == 0) {
            port = test::free_tcp_port();
            args.replaceInStrings("PORT", QString::number(port));
            serving = "Modbus TCP on 127.0.0.1:" + QByteArray::number(port) + " ";
        } else {
            pty = std::make_unique<test::PtyPair>();
            QVERIFY(pty->ok());
            args.replaceInStrings("DEVICE", QString::fromStdString(pty->master_side()));
            serving = "Modbus RTU on " + QByteArray::fromStdString(pty->master_side()) + " at " +
                      QByteArray::number(baud) + " baud";
        }
        test::Process slave;
        QVERIFY(slave.start(KORVANE_DEMO_SLAVE, test::to_strings(args)));
        slave.wait_for_output("Ctrl+C stops.", 5000);
        const QByteArray out = QByteArray::fromStdString(slave.output());
        QVERIFY2(out.contains("korvane-demo-slave serving " + serving), out.constData());

        std::unique_ptr<modbus::MasterClient> client;
        if (pty) {
            client = std::make_unique<modbus::RtuClient>(pty->slave_side(), unsigned(baud), 1000ms);
        } else {
            client = std::make_unique<modbus::TcpClient>("127.0.0.1", port, 1000ms);
        }
        QVERIFY(client->connect());
        const ReadResult moving = client->read_holding_registers(0, 4, 1);
        QVERIFY2(!moving.is_error(), moving.text().c_str());
        QVERIFY(moving.registers()[1] >= 5000 && moving.registers()[1] <= 15000);
        QVERIFY(moving.registers()[2] >= 32760 && moving.registers()[2] <= 32775);
        QCOMPARE(moving.registers()[3], 30);
        QCOMPARE(client->read_input_registers(5, 1, 1).registers(),
                 std::vector<std::uint16_t>{1005});
        QCOMPARE(client->read_coils(0, 3, 1).bits(), (std::vector<bool>{true, false, true}));
        QCOMPARE(client->read_discrete_inputs(3, 1, 1).bits(), std::vector<bool>{true});
        QVERIFY(!client->write_register(50, 4242, 1).is_error());
        QCOMPARE(client->read_holding_registers(50, 1, 1).registers(),
                 std::vector<std::uint16_t>{4242});
        // The whole map in one read, as many registers as Modbus allows.
        const ReadResult whole = client->read_holding_registers(0, 125, 1);
        QVERIFY2(!whole.is_error(), whole.text().c_str());
        QCOMPARE(whole.registers().size(), std::size_t(125));
        QCOMPARE(whole.registers()[124], 1240);
        QCOMPARE(client->read_input_registers(124, 1, 1).registers(),
                 std::vector<std::uint16_t>{1124});
        const auto past_the_map = client->read_holding_registers(125, 1, 1).fault();
        QVERIFY(past_the_map);
        QCOMPARE(past_the_map->kind, FaultKind::exception);
        QCOMPARE(int(past_the_map->exception_code), 2);
        client->close();

        // Ctrl+C ends it cleanly.
        slave.signal(SIGINT);
        QVERIFY(slave.wait_for_finished(3000));
        QCOMPARE(slave.exit_code(), 0);
    }

    void help_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("--help") << QStringList{"--help"};
        QTest::newRow("-h") << QStringList{"-h"};
        QTest::newRow("--help after a port") << QStringList{"--port", "1502", "--help"};
    }
    void help() {
        QFETCH(QStringList, args);
        const Run run = run_to_end(args);
        QCOMPARE(run.exit_code, 0);
        QVERIFY2(run.out.startsWith("Usage: korvane-demo-slave [--port N | N]\n"
                                    "       korvane-demo-slave --rtu DEVICE [BAUD]\n"
                                    "       korvane-demo-slave --help\n"),
                 run.out.constData());
        for (const char* option : {"-p, --port N", "-r, --rtu DEVICE", "-h, --help"}) {
            QVERIFY2(run.out.contains(option), option);
        }
        QVERIFY2(run.err.isEmpty(), run.err.constData());
    }

    // A wrong command line ends at once with code 2, says what is wrong and
    // where help is, and serves nothing.
    void usage_errors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("--port without N")
            << QStringList{"--port"} << QByteArray("option needs a value: --port");
        QTest::newRow("--port 0") << QStringList{"--port", "0"}
                                  << QByteArray(
                                         "the port must be a whole number from 1 to 65535: 0");
        QTest::newRow("--port 65536")
            << QStringList{"--port", "65536"}
            << QByteArray("the port must be a whole number from 1 to 65535: 65536");
        QTest::newRow("--port=1502x")
            << QStringList{"--port=1502x"}
            << QByteArray("the port must be a whole number from 1 to 65535: 1502x");
        QTest::newRow("port alone, not a number")
            << QStringList{"abc"}
            << QByteArray("the port must be a whole number from 1 to 65535: abc");
        QTest::newRow("two ports")
            << QStringList{"1502", "1503"} << QByteArray("too many arguments: 1503");
        QTest::newRow("--port and a port")
            << QStringList{"--port", "1502", "1503"} << QByteArray("the port is given twice: 1503");
        QTest::newRow("unknown option")
            << QStringList{"--bogus"} << QByteArray("unknown option: --bogus");
        QTest::newRow("--rtu without DEVICE")
            << QStringList{"--rtu"} << QByteArray("option needs a value: --rtu");
        QTest::newRow("--rtu, baud not a number")
            << QStringList{"--rtu", "/dev/null", "fast"}
            << QByteArray("the baud rate must be a positive whole number: fast");
        QTest::newRow("--rtu and --port") << QStringList{"--rtu", "/dev/null", "--port", "1502"}
                                          << QByteArray("--rtu and --port exclude each other");
    }
    void usage_errors() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, message);
        const Run run = run_to_end(args);
        QCOMPARE(run.exit_code, 2);
        QCOMPARE(run.err, "korvane-demo-slave: " + message +
                              "\nTry 'korvane-demo-slave --help' for more information.\n");
        QVERIFY2(run.out.isEmpty(), run.out.constData());
    }

    // The options that --help lists are the ones that the manual page describes.
    void manual_page_agrees_with_usage() {
        const Run run = run_to_end({"--help"});
        QFile page(QStringLiteral(KORVANE_SOURCE_DIR "/docs/man/korvane-demo-slave.1"));
        QVERIFY(page.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString manual = QString::fromUtf8(page.readAll());
        const QString usage = QString::fromUtf8(run.out);
        // dash: how the text writes a minus sign; roff writes it \-.
        const auto options = [](const QString& text, const QString& dash) {
            const QRegularExpression option(
                QString::fromUtf8(R"((?<![\w\\-])(%1%1[a-z]+|%1[a-z])(?![a-z]))")
                    .arg(QRegularExpression::escape(dash)));
            QSet<QString> found;
            for (const auto& match : option.globalMatch(text)) {
                found.insert(QString(match.captured(1)).replace(dash, QStringLiteral("-")));
            }
            return found;
        };
        const QSet<QString> listed = options(usage, QStringLiteral("-"));
        QCOMPARE(listed, (QSet<QString>{"-p", "--port", "-r", "--rtu", "-h", "--help"}));
        QCOMPARE(options(manual, QStringLiteral("\\-")), listed);
    }

private:
    struct Run {
        int exit_code = -1;
        QByteArray out;
        QByteArray err;
    };
    // Runs the demo slave with args until it ends by itself. A slave that
    // started serving instead would not end: 5 s tells the two apart.
    static Run run_to_end(const QStringList& args) {
        test::Process slave;
        Run run;
        if (!slave.start(KORVANE_DEMO_SLAVE, test::to_strings(args), test::system_environment(),
                         test::Process::Errors::collected)) {
            return run;
        }
        if (!slave.wait_for_finished(5000)) {
            slave.kill();
            slave.wait_for_finished(5000);
            return run;
        }
        run.exit_code = slave.exit_code();
        run.out = QByteArray::fromStdString(slave.output());
        run.err = QByteArray::fromStdString(slave.errors());
        return run;
    }
};

QTEST_GUILESS_MAIN(TestDemoSlave)
#include "tst_demo_slave.moc"
