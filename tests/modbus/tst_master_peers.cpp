// The master against the independent libmodbus slave, over TCP on loopback and
// over RTU on a socat pty pair.
#include <QtTest>

#include "modbus/rtu_client.h"
#include "modbus/tcp_client.h"
#include "peers.h"

using namespace korvane;
using namespace std::chrono_literals;

class TestMasterPeers : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<test::LibmodbusSlave> tcp_slave_;
    std::unique_ptr<test::LibmodbusSlave> rtu_slave_;

    std::unique_ptr<modbus::MasterClient> make(const QString& transport) {
        if (transport == "tcp") {
            return std::make_unique<modbus::TcpClient>("127.0.0.1", tcp_slave_->port(), 1000ms);
        }
        return std::make_unique<modbus::RtuClient>(rtu_slave_->device().toStdString(), 115200,
                                                   1000ms);
    }

private slots:
    void initTestCase() {
        tcp_slave_ = test::LibmodbusSlave::tcp();
        rtu_slave_ = test::LibmodbusSlave::rtu();
        QVERIFY(tcp_slave_->ok());
        QVERIFY(rtu_slave_->ok());
    }

    void every_function_data() {
        QTest::addColumn<QString>("transport");
        QTest::newRow("tcp") << "tcp";
        QTest::newRow("rtu") << "rtu";
    }
    void every_function() {
        QFETCH(QString, transport);
        auto client = make(transport);
        QVERIFY(client->connect());

        const ReadResult holding = client->read_holding_registers(97, 3, 1);
        QVERIFY2(!holding.is_error(), holding.text().c_str());
        QCOMPARE(holding.registers(), (std::vector<std::uint16_t>{679, 32768, 65535}));

        const ReadResult input = client->read_input_registers(0, 125 - 25, 1);
        QVERIFY2(!input.is_error(), input.text().c_str());
        QCOMPARE(input.registers().size(), 100u);
        QCOMPARE(input.registers().front(), 1000);
        QCOMPARE(input.registers().back(), 1099);

        const ReadResult coils = client->read_coils(0, 10, 1);
        QVERIFY2(!coils.is_error(), coils.text().c_str());
        QCOMPARE(coils.bits(), (std::vector<bool>{1, 0, 0, 1, 0, 0, 1, 0, 0, 1}));

        const ReadResult inputs = client->read_discrete_inputs(3, 4, 1);
        QVERIFY2(!inputs.is_error(), inputs.text().c_str());
        QCOMPARE(inputs.bits(), (std::vector<bool>{1, 0, 1, 0}));

        const int reg = transport == "tcp" ? 10 : 11;
        QVERIFY(!client->write_register(reg, 0xBEEF, 1).is_error());
        QCOMPARE(client->read_holding_registers(reg, 1, 1).registers(),
                 std::vector<std::uint16_t>{0xBEEF});

        const int coil = transport == "tcp" ? 20 : 22;
        QVERIFY(!client->write_coil(coil, false, 1).is_error());
        QCOMPARE(client->read_coils(coil, 1, 1).bits(), std::vector<bool>{false});
        QVERIFY(!client->write_coil(coil, true, 1).is_error());
        QCOMPARE(client->read_coils(coil, 1, 1).bits(), std::vector<bool>{true});
        client->close();
    }

    void exception_answer_data() {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<int>("function");
        QTest::newRow("tcp read holding") << "tcp" << 3;
        QTest::newRow("tcp read coils") << "tcp" << 1;
        QTest::newRow("tcp write register") << "tcp" << 6;
        QTest::newRow("rtu read input") << "rtu" << 4;
        QTest::newRow("rtu write coil") << "rtu" << 5;
    }
    void exception_answer() {
        QFETCH(QString, transport);
        QFETCH(int, function);
        auto client = make(transport);
        QVERIFY(client->connect());
        std::optional<Fault> fault;
        const auto started = std::chrono::steady_clock::now();
        switch (function) {
            case 1:
                fault = client->read_coils(200, 2, 1).fault();
                break;
            case 3:
                fault = client->read_holding_registers(125, 1, 1).fault();
                break;
            case 4:
                fault = client->read_input_registers(150, 5, 1).fault();
                break;
            case 5:
                fault = client->write_coil(500, true, 1).fault();
                break;
            case 6:
                fault = client->write_register(1000, 1, 1).fault();
                break;
        }
        // An exception answer is complete at once: no waiting for the 1 s time-out.
        QVERIFY(std::chrono::steady_clock::now() - started < 900ms);
        QVERIFY(fault);
        QCOMPARE(fault->kind, FaultKind::exception);
        QCOMPARE(int(fault->exception_code), 2);
        client->close();
    }
};

QTEST_GUILESS_MAIN(TestMasterPeers)
#include "tst_master_peers.moc"
