// What the engine refuses before sending, what it sends without waiting for
// an answer (a broadcast), and a client used again after close().
#include <QtTest>

#include "fault_kinds.h"
#include "link/tapping_clients.h"
#include "tapping_link.h"

using namespace korvane;
using namespace korvane::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A slave that answers every read with as many zero values as were asked for
// and echoes every write; it stays silent to slave 0.
Script honest_slave(bool rtu) {
    return [rtu](int, const Bytes& request) -> Reply {
        const std::size_t at = rtu ? 1 : 7;
        const std::uint8_t unit = request[at - 1];
        if (rtu && unit == 0)
            return Reply{};
        const std::uint8_t function = request[at];
        const int quantity = (request[at + 3] << 8) | request[at + 4];
        Bytes pdu;
        if (function == 0x05 || function == 0x06) {
            pdu.assign(request.begin() + long(at), request.begin() + long(at) + 5);
        } else {
            const int count = function <= 0x02 ? (quantity + 7) / 8 : 2 * quantity;
            pdu = {function, std::uint8_t(count)};
            pdu.resize(2 + std::size_t(count), 0);
        }
        if (rtu) {
            Bytes adu{unit};
            adu.insert(adu.end(), pdu.begin(), pdu.end());
            return Reply{{Chunk{0, with_crc(adu)}}};
        }
        return Reply{{Chunk{0, mbap(transaction_id_of(request), unit, pdu)}}};
    };
}

enum class Call { holding, coils, write_register, write_coil };

Outcome call(ModbusClient& client, Call kind, int address, int amount, int slave) {
    switch (kind) {
        case Call::holding:
            return outcome_of(client.read_holding_registers(address, amount, slave));
        case Call::coils:
            return outcome_of(client.read_coils(address, amount, slave));
        case Call::write_register:
            return outcome_of(client.write_register(address, amount, slave));
        case Call::write_coil:
            return outcome_of(client.write_coil(address, amount != 0, slave));
    }
    return succeeded;
}

}  // namespace

Q_DECLARE_METATYPE(Call)

class TestRequestLimits : public QObject {
    Q_OBJECT
private slots:
    // Addresses, quantities, values and slaves outside what a frame can carry
    // are refused before anything is sent; the last one that fits is sent.
    void limits_data() {
        QTest::addColumn<Call>("kind");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("amount");  // quantity of a read, value of a write
        QTest::addColumn<int>("slave");
        QTest::addColumn<Outcome>("outcome");
        const Outcome refused = FaultKind::invalid_request;
        QTest::newRow("write register 65535")
            << Call::write_register << 65535 << 5 << 1 << succeeded;
        QTest::newRow("write register 65536") << Call::write_register << 65536 << 5 << 1 << refused;
        QTest::newRow("write register -1") << Call::write_register << -1 << 5 << 1 << refused;
        QTest::newRow("write coil 65536") << Call::write_coil << 65536 << 1 << 1 << refused;
        QTest::newRow("register value 65536") << Call::write_register << 7 << 65536 << 1 << refused;
        QTest::newRow("read at -1") << Call::holding << -1 << 1 << 1 << refused;
        QTest::newRow("read 65535, 1 register") << Call::holding << 65535 << 1 << 1 << succeeded;
        QTest::newRow("read 65535, 2 registers") << Call::holding << 65535 << 2 << 1 << refused;
        QTest::newRow("read 65411, 125 registers")
            << Call::holding << 65411 << 125 << 1 << succeeded;
        QTest::newRow("read 65412, 125 registers") << Call::holding << 65412 << 125 << 1 << refused;
        QTest::newRow("126 registers") << Call::holding << 0 << 126 << 1 << refused;
        QTest::newRow("65537 registers, 1 in 16 bits")
            << Call::holding << 0 << 65537 << 1 << refused;
        QTest::newRow("0 registers") << Call::holding << 0 << 0 << 1 << refused;
        QTest::newRow("2000 coils up to 65535") << Call::coils << 63536 << 2000 << 1 << succeeded;
        QTest::newRow("2000 coils past 65535") << Call::coils << 63537 << 2000 << 1 << refused;
        QTest::newRow("2001 coils") << Call::coils << 0 << 2001 << 1 << refused;
        QTest::newRow("slave 256") << Call::holding << 0 << 1 << 256 << refused;
        QTest::newRow("slave -1") << Call::holding << 0 << 1 << -1 << refused;
    }
    void limits() {
        QFETCH(Call, kind);
        QFETCH(int, address);
        QFETCH(int, amount);
        QFETCH(int, slave);
        QFETCH(Outcome, outcome);
        TapLines lines;
        auto [responder, client] = tapping_link(false, honest_slave(false), lines.callback());
        QVERIFY(client->connect());
        QCOMPARE(call(*client, kind, address, amount, slave), outcome);
        const int sent = outcome == succeeded ? 1 : 0;
        QCOMPARE(int(responder->requests().size()), sent);
        QCOMPARE(lines.count("TX"), sent);
        client->close();
    }

    void refusal_text() {
        TapLines lines;
        auto [responder, client] = tapping_link(false, honest_slave(false), lines.callback());
        QVERIFY(client->connect());
        QCOMPARE(QString::fromStdString(client->write_register(65536, 5, 1).text()),
                 QString("address 65536 outside 0 to 65535"));
        QCOMPARE(QString::fromStdString(client->read_holding_registers(65535, 2, 1).text()),
                 QString("addresses 65535 to 65536 reach past 65535"));
        client->close();
    }

    // RTU slave 0 is a broadcast: a write is sent and done once the slaves had
    // their turnaround delay, without waiting for an answer that never comes;
    // a read is refused. On TCP unit 0 is an ordinary address.
    void broadcast_data() {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<Call>("kind");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<bool>("sent");
        QTest::newRow("rtu write register") << "rtu" << Call::write_register << succeeded << true;
        QTest::newRow("rtu write coil") << "rtu" << Call::write_coil << succeeded << true;
        QTest::newRow("rtu read") << "rtu" << Call::holding << Outcome(FaultKind::invalid_request)
                                  << false;
        QTest::newRow("tcp read of unit 0") << "tcp" << Call::holding << succeeded << true;
        QTest::newRow("tcp write to unit 0") << "tcp" << Call::write_register << succeeded << true;
    }
    void broadcast() {
        QFETCH(QString, transport);
        QFETCH(Call, kind);
        QFETCH(Outcome, outcome);
        QFETCH(bool, sent);
        const bool rtu = transport == "rtu";
        TapLines lines;
        auto [responder, client] = tapping_link(rtu, honest_slave(rtu), lines.callback(), 19200);
        QVERIFY(client->connect());
        const auto started = Clock::now();
        QCOMPARE(call(*client, kind, 3, 1, 0), outcome);
        const auto took = Clock::now() - started;
        QCOMPARE(lines.count("TX"), sent ? 1 : 0);
        QTRY_COMPARE(int(responder->requests().size()), sent ? 1 : 0);
        if (rtu && sent) {
            // The slaves got their turnaround delay, and no 1 s time-out was waited for.
            QVERIFY(took >= 100ms);
            QVERIFY(took < 900ms);
        }
        client->close();
    }

    // A closed client may be connected again and used.
    void connect_again_after_close_data() {
        QTest::addColumn<QString>("transport");
        QTest::newRow("rtu") << "rtu";
        QTest::newRow("tcp") << "tcp";
    }
    void connect_again_after_close() {
        QFETCH(QString, transport);
        const bool rtu = transport == "rtu";
        TapLines lines;
        auto [responder, client] = tapping_link(rtu, honest_slave(rtu), lines.callback());
        for (int round = 0; round < 3; ++round) {
            QVERIFY2(client->connect(), qPrintable(QString("round %1").arg(round)));
            const ReadResult result = client->read_holding_registers(0, 3, 1);
            QVERIFY2(!result.is_error(), result.text().c_str());
            QCOMPARE(int(result.registers().size()), 3);
            client->close();
        }
        QCOMPARE(int(responder->requests().size()), 3);
    }
};

QTEST_GUILESS_MAIN(TestRequestLimits)
#include "tst_request_limits.moc"
