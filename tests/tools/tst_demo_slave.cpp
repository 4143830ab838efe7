// The demo slave serves what it says it serves, over TCP and over RTU.
#include <QtTest>
#include <csignal>

#include "modbus/rtu_client.h"
#include "modbus/tcp_client.h"
#include "peers.h"

using namespace korvane;
using namespace std::chrono_literals;

class TestDemoSlave : public QObject {
    Q_OBJECT
private slots:
    void serves_its_map_data() {
        QTest::addColumn<QString>("transport");
        QTest::newRow("tcp") << "tcp";
        QTest::newRow("rtu") << "rtu";
    }
    void serves_its_map() {
        QFETCH(QString, transport);
        std::unique_ptr<test::PtyPair> pty;
        QStringList args;
        int port = 0;
        if (transport == "tcp") {
            port = test::free_tcp_port();
            args << QString::number(port);
        } else {
            pty = std::make_unique<test::PtyPair>();
            QVERIFY(pty->ok());
            args << "--rtu" << pty->master_side() << "19200";
        }
        QProcess slave;
        slave.start(QStringLiteral(KORVANE_DEMO_SLAVE), args);
        QVERIFY(slave.waitForStarted(5000));
        QByteArray out;
        QDeadlineTimer deadline(5000);
        while (!out.contains("Ctrl+C stops.") && !deadline.hasExpired()) {
            slave.waitForReadyRead(50);
            out += slave.readAllStandardOutput();
        }
        QVERIFY2(out.contains("korvane-demo-slave serving"), out.constData());

        std::unique_ptr<modbus::MasterClient> client;
        if (pty) {
            client =
                std::make_unique<modbus::RtuClient>(pty->slave_side().toStdString(), 19200, 1000ms);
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
        const auto past_the_map = client->read_holding_registers(100, 1, 1).fault();
        QVERIFY(past_the_map);
        QCOMPARE(past_the_map->kind, FaultKind::exception);
        QCOMPARE(int(past_the_map->exception_code), 2);
        client->close();

        // Ctrl+C ends it cleanly.
        ::kill(pid_t(slave.processId()), SIGINT);
        QVERIFY(slave.waitForFinished(3000));
        QCOMPARE(slave.exitStatus(), QProcess::NormalExit);
        QCOMPARE(slave.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDemoSlave)
#include "tst_demo_slave.moc"
