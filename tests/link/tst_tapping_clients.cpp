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

    // A read that ends without bytes leaves no RX line, only the time-out's mark.
    void silence_gives_no_rx_line() {
        TcpResponder responder([](int, const Bytes&) { return Reply{}; });
        TapLines lines;
        SniffingTcpClient client(lines.callback(), "127.0.0.1", responder.port(), 300ms);
        QVERIFY(client.connect());
        QVERIFY(client.read_coils(0, 1, 1).is_error());
        QCOMPARE(to_qt(lines.all), (QStringList{"TX: 00 01 00 00 00 06 01 01 00 00 00 01",
                                                "TIMEOUT: no response within 300 ms"}));
    }

    // A failed request's fault follows its lines, marked by its kind, with the
    // text its result gives; an answered one has no mark.
    void fault_follows_the_request_data() {
        QTest::addColumn<Transport>("transport");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("mark");
        for (const Transport transport : {Transport::rtu, Transport::tcp}) {
            const char* t = to_string(transport);
            QTest::addRow("%s values", t) << transport << "values"
                                          << "";
            QTest::addRow("%s nothing", t) << transport << "nothing"
                                           << "TIMEOUT";
            QTest::addRow("%s half an answer", t) << transport << "half"
                                                  << "TIMEOUT";
            QTest::addRow("%s exception 2", t) << transport << "exception"
                                               << "EXCEPTION";
            QTest::addRow("%s bad frame", t) << transport << "bad frame"
                                             << "FAULT";
        }
    }
    void fault_follows_the_request() {
        QFETCH(Transport, transport);
        QFETCH(QString, answer);
        QFETCH(QString, mark);
        const bool rtu = transport == Transport::rtu;
        auto script = [rtu, answer](int, const Bytes& request) {
            const Bytes values = answer_frame(rtu, request, {0x03, 0x02, 0x00, 0x2A});
            if (answer == "values")
                return Reply{{Chunk{0, values}}};
            if (answer == "half")
                return Reply{{Chunk{0, Bytes(values.begin(), values.begin() + 4)}}};
            if (answer == "exception")
                return Reply{{Chunk{0, answer_frame(rtu, request, {0x83, 0x02})}}};
            if (answer == "bad frame") {
                // RTU: its CRC spoilt; TCP: a byte count that does not fit one register.
                Bytes bad = rtu ? values : answer_frame(rtu, request, {0x03, 0x04, 0x00, 0x2A});
                if (rtu)
                    bad.back() ^= 0xFF;
                return Reply{{Chunk{0, bad}}};
            }
            return Reply{};
        };
        TapLines lines;
        auto [responder, client] = tapping_link(rtu, script, lines.callback(), 19200);
        QVERIFY(client->connect());
        const ReadResult result = client->read_holding_registers(7, 1, 1);
        const QStringList all = to_qt(lines.all);
        QVERIFY2(all.size() >= 1 && all.first().startsWith("TX: "), qPrintable(all.join('|')));
        if (mark.isEmpty()) {
            QVERIFY2(!result.is_error(), result.text().c_str());
            QVERIFY2(all.last().startsWith("RX: "), qPrintable(all.join('|')));
            return;
        }
        QVERIFY(result.is_error());
        QCOMPARE(all.last(), mark + ": " + QString::fromStdString(result.text()));
        // One mark, after every line of the request.
        QCOMPARE(all.filter(QRegularExpression("^(TIMEOUT|EXCEPTION|FAULT): ")).size(), 1);
        if (answer != "nothing")
            QVERIFY2(all[all.size() - 2].startsWith("RX: "), qPrintable(all.join('|')));
    }

    // Bytes that trickle in while the line settles are dropped a gulp a line,
    // not a line a read, and none is lost from the log.
    void dropped_bytes_come_in_gulps() {
        const Bytes values = rtu_frame(1, {0x03, 0x02, 0x00, 0x2A});
        Bytes spoilt = values;
        spoilt.back() ^= 0xFF;
        Bytes trickle;
        for (std::uint8_t b = 0x40; b < 0x40 + 48; ++b)
            trickle.push_back(b);
        auto script = [=](int index, const Bytes&) {
            if (index > 0)
                return Reply{{Chunk{0, values}}};
            // A spoilt answer, then the rest of the line's noise a byte a millisecond.
            Reply reply{{Chunk{0, spoilt}}};
            for (std::uint8_t b : trickle)
                reply.chunks.push_back(Chunk{1, Bytes{b}});
            return reply;
        };
        TapLines lines;
        auto [responder, client] = tapping_link(true, script, lines.callback(), 115200);
        QVERIFY(client->connect());
        QVERIFY(client->read_holding_registers(0, 1, 1).is_error());
        const ReadResult second = client->read_holding_registers(0, 1, 1);
        QVERIFY2(!second.is_error(), second.text().c_str());
        const QStringList all = to_qt(lines.all);
        auto first = [&all](const QString& start, int from) {
            for (int i = from; i < all.size(); ++i) {
                if (all[i].startsWith(start))
                    return i;
            }
            return -1;
        };
        const int mark = first("FAULT: CRC mismatch", 0);
        const int next_tx = first("TX: ", 1);
        QVERIFY2(mark > 0 && next_tx > mark, qPrintable(all.join('|')));
        // Every byte between the two requests, in order: what the spoilt answer's
        // reads took before the mark, and the drop after it.
        QStringList bytes;
        for (const QString& line : all.mid(1, next_tx - 1)) {
            if (line.startsWith("RX: "))
                bytes << line.mid(4);
        }
        QCOMPARE(bytes.join(' '), QString::fromStdString(hex_text(spoilt + trickle)));
        // 48 ms of bytes dropped: a line a gulp, of 100 ms at most.
        const QStringList dropped = all.mid(mark + 1, next_tx - mark - 1);
        QVERIFY2(!dropped.isEmpty() && dropped.size() <= 3, qPrintable(dropped.join('|')));
    }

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

        // Bytes read to be dropped show as RX; nothing dropped shows nothing.
        tap.dropped(Bytes{0xCD, 0xEF});
        tap.dropped(Bytes{});

        tap.fail_send = true;
        QVERIFY_THROWS_EXCEPTION(ModbusError, tap.send(Bytes{0x03}));
        QCOMPARE(to_qt(lines.all),
                 (QStringList{"TX: 01", "TX: 02", "RX: AB", "RX: CD EF", "TX: 03"}));
    }

    // Each kind of fault is marked as a time-out, an exception or a fault.
    void marks_by_kind_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("mark");
        QTest::newRow("timeout") << int(FaultKind::timeout) << "TIMEOUT";
        QTest::newRow("incomplete") << int(FaultKind::incomplete) << "TIMEOUT";
        QTest::newRow("exception") << int(FaultKind::exception) << "EXCEPTION";
        for (const FaultKind kind :
             {FaultKind::crc, FaultKind::wrong_slave, FaultKind::wrong_function,
              FaultKind::bad_length, FaultKind::bad_echo, FaultKind::framing, FaultKind::busy_line,
              FaultKind::line_error})
            QTest::newRow(to_string(kind)) << int(kind) << "FAULT";
    }
    void marks_by_kind() {
        QFETCH(int, kind);
        QFETCH(QString, mark);
        TapLines lines;
        Tapping<RecordingBase> tap(lines.callback());
        tap.request_failed(Fault{FaultKind(kind), "the fault's text", 0});
        QCOMPARE(to_qt(lines.all), QStringList{mark + ": the fault's text"});
    }
};

QTEST_GUILESS_MAIN(TestTappingClients)
#include "tst_tapping_clients.moc"
