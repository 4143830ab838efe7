// The tap of the tapping clients: every frame sent and every chunk read, as
// hex text with its direction, in order, and nothing changed on the link.
#include <QtTest>

#include "link/tapping_clients.h"
#include "qt_strings.h"
#include "tapping_link.h"
#include "transport.h"

using namespace korvane;
using namespace korvane::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(korvane::test::Transport)

namespace {

// A base whose send() and recv() only record what they are given: the link
// faults a real peer cannot make on demand (a send that fails, a chosen addr).
class RecordingBase : public ModbusClient {
public:
    bool connect() override { return true; }
    void close() noexcept override {}
    ReadResult read_holding_registers(int, int, int) override { return {}; }
    ReadResult read_input_registers(int, int, int) override { return {}; }
    ReadResult read_coils(int, int, int) override { return {}; }
    ReadResult read_discrete_inputs(int, int, int) override { return {}; }
    WriteResult write_register(int, int, int) override { return {}; }
    WriteResult write_coil(int, bool, int) override { return {}; }
    WriteResult write_registers(int, const std::vector<std::uint16_t>&, int) override { return {}; }
    std::size_t send(const Bytes& request, const std::optional<std::string>& addr) override {
        sent_addr = addr;
        if (fail_send)
            throw ModbusError(LinkFault::failed, "Broken pipe");
        return request.size() + 100;  // a result the tap must hand back unchanged
    }
    Arrived recv(std::size_t size, Deadline deadline) override {
        asked_size = size;
        asked_deadline = deadline;
        return next_read;
    }
    std::optional<std::string> sent_addr;
    const std::optional<std::string>& base_sent_addr() const { return sent_addr; }
    bool fail_send = false;
    std::size_t asked_size = 0;
    Deadline asked_deadline{};
    Arrived next_read;
};

}  // namespace

class TestTappingClients : public QObject {
    Q_OBJECT
private slots:
    void chunks_in_order_data() {
        QTest::addColumn<Transport>("transport");
        QTest::newRow("rtu") << Transport::rtu;
        QTest::newRow("tcp") << Transport::tcp;
    }
    // An answer read through three recv() calls gives three RX lines after its TX line.
    void chunks_in_order() {
        QFETCH(Transport, transport);
        const bool rtu = transport == Transport::rtu;
        TapLines lines;
        // Each part goes only once the master has read the part before, so the
        // three are certain to be three reads.
        auto read = [&lines](int parts) {
            return [&lines, parts] { return lines.count("RX") >= parts; };
        };
        auto script = [rtu, read](int, const Bytes& request) {
            const Bytes answer = answer_frame(rtu, request, {0x04, 0x02, 0x00, 0x2A});
            const auto a = answer.begin();
            return Reply{{Chunk{0, Bytes(a, a + 2)}, Chunk{1, Bytes(a + 2, a + 4), read(1)},
                          Chunk{1, Bytes(a + 4, answer.end()), read(2)}}};
        };
        auto [responder, client] = tapping_link(rtu, script, lines.callback(), 19200);
        QVERIFY(client->connect());
        const ReadResult result = client->read_input_registers(7, 1, 1);
        QVERIFY2(!result.is_error(), result.text().c_str());
        QCOMPARE(result.registers(), std::vector<std::uint16_t>{42});
        if (rtu) {
            QCOMPARE(to_qt(lines.all), (QStringList{"TX: 01 04 00 07 00 01 80 0B", "RX: 01 04",
                                                    "RX: 02 00", "RX: 2A 38 EF"}));
        } else {
            QCOMPARE(to_qt(lines.all),
                     (QStringList{"TX: 00 01 00 00 00 06 01 04 00 07 00 01", "RX: 00 01",
                                  "RX: 00 00", "RX: 00 05 01 04 02 00 2A"}));
        }
    }

    // A read that ends without bytes leaves no trace.
    void silence_gives_no_rx_line() {
        TcpResponder responder([](int, const Bytes&) { return Reply{}; });
        TapLines lines;
        SniffingTcpClient client(lines.callback(), "127.0.0.1", responder.port(), 300ms);
        QVERIFY(client.connect());
        QVERIFY(client.read_coils(0, 1, 1).is_error());
        QCOMPARE(to_qt(lines.all), QStringList{"TX: 00 01 00 00 00 06 01 01 00 00 00 01"});
    }

    // Both variants render identical bytes identically, and a frame whose
    // sending fails (the link is not open) has still been reported.
    void failed_send_reported_by_both() {
        TapLines serial_lines;
        TapLines tcp_lines;
        SniffingSerialClient serial(serial_lines.callback(), "/dev/korvane-none", 9600, 1000ms);
        SniffingTcpClient tcp(tcp_lines.callback(), "127.0.0.1", 502, 1000ms);
        const Bytes frame{0x00, 0x0A, 0xFF};
        QVERIFY_THROWS_EXCEPTION(ModbusError, serial.send(frame));
        QVERIFY_THROWS_EXCEPTION(ModbusError, tcp.send(frame));
        QCOMPARE(to_qt(serial_lines.all), QStringList{"TX: 00 0A FF"});
        QCOMPARE(to_qt(tcp_lines.all), to_qt(serial_lines.all));
    }

    void hooks_pass_through() {
        TapLines lines;
        Tapping<RecordingBase> tap(lines.callback());

        QCOMPARE(tap.send(Bytes{0x01}), std::size_t{101});
        QVERIFY(!tap.base_sent_addr().has_value());
        const std::string addr = "10.0.0.9:502";
        tap.send(Bytes{0x02}, addr);
        QCOMPARE(tap.base_sent_addr(), std::optional<std::string>(addr));

        // An empty frame and an empty read give no line; the empty read comes back as it
        // was, and a read's bytes come back with what the port said of them.
        tap.send(Bytes{});
        tap.next_read = {};
        const Deadline deadline = std::chrono::steady_clock::now() + 5s;
        QVERIFY(tap.recv(33, deadline).bytes.empty());
        QCOMPARE(tap.asked_size, std::size_t{33});
        QVERIFY(tap.asked_deadline == deadline);
        tap.next_read.bytes = {0xAB};
        tap.next_read.errors.marked = 1;
        tap.next_read.errors.marks = {true};
        const Arrived passed = tap.recv(7, deadline);
        QCOMPARE(passed.bytes, Bytes{0xAB});
        QCOMPARE(passed.errors.marked, std::size_t{1});
        QCOMPARE(passed.errors.marks, std::vector<bool>{true});

        tap.fail_send = true;
        QVERIFY_THROWS_EXCEPTION(ModbusError, tap.send(Bytes{0x03}));
        QCOMPARE(to_qt(lines.all), (QStringList{"TX: 01", "TX: 02", "RX: AB", "TX: 03"}));
    }
};

QTEST_GUILESS_MAIN(TestTappingClients)
#include "tst_tapping_clients.moc"
