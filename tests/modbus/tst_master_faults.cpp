// The master against a slave that misbehaves on purpose, over a real pty (RTU)
// and a real loopback connection (TCP).
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QtTest>

#include <thread>

#include "fault_kinds.h"
#include "link/tapping_clients.h"
#include "tapping_link.h"

using namespace korvane;
using namespace korvane::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Every scenario reads 2 holding registers from address 0 of slave 1, or
// writes 0x0003 to register 1; a good slave answers 0x1234 0xABCD.
const Bytes good_read_pdu{0x03, 0x04, 0x12, 0x34, 0xAB, 0xCD};
const Bytes good_write_pdu{0x06, 0x00, 0x01, 0x00, 0x03};

Bytes frame(bool rtu, const Bytes& request, const Bytes& pdu, std::uint8_t unit = 1) {
    if (rtu) {
        Bytes adu{unit};
        adu.insert(adu.end(), pdu.begin(), pdu.end());
        return with_crc(adu);
    }
    return mbap(transaction_id_of(request), unit, pdu);
}

Reply one(Bytes bytes, int delay_ms = 0) {
    return Reply{{Chunk{delay_ms, std::move(bytes)}}, false};
}

// The slave's answer to request `index` in each scenario. `rx_lines` counts
// the chunks the master has read so far; a split answer sends each part only
// once the part before was read, so the parts are certain to arrive apart.
Script scenario(const QString& name, bool rtu, std::function<int()> rx_lines = nullptr) {
    return [name, rtu, rx_lines](int index, const Bytes& request) -> Reply {
        const bool write = request[rtu ? 1 : 7] == 0x06;
        const Bytes good = frame(rtu, request, write ? good_write_pdu : good_read_pdu);
        const int read_before = rx_lines ? rx_lines() : 0;
        auto once_read = [rx_lines, read_before](int parts) -> std::function<bool()> {
            if (!rx_lines)
                return nullptr;
            return [rx_lines, read_before, parts] { return rx_lines() >= read_before + parts; };
        };
        if (name == "prompt")
            return one(good);
        if (name == "silent")
            return Reply{};
        if (name == "byte every 5 ms") {
            Reply reply;
            for (std::size_t i = 0; i < good.size(); ++i)
                reply.chunks.push_back(Chunk{5, {good[i]}, i > 0 ? once_read(int(i)) : nullptr});
            return reply;
        }
        if (name == "halves 30 ms apart") {
            const auto half = good.begin() + static_cast<long>(good.size() / 2);
            return Reply{{Chunk{0, Bytes(good.begin(), half)},
                          Chunk{30, Bytes(half, good.end()), once_read(1)}}};
        }
        if (name == "late answer before the next request" ||
            name == "late answer during the next request") {
            if (index == 0)
                return one(frame(rtu, request, {0x03, 0x04, 0x00, 0x01, 0x00, 0x01}), 1100);
            return one(good, 100);
        }
        if (name == "exception")
            return one(frame(rtu, request, {0x83, 0x06}));
        if (name == "wrong CRC") {
            Bytes bad = good;
            bad.back() ^= 0xFF;
            return one(bad);
        }
        if (name == "wrong slave")
            return one(frame(rtu, request, good_read_pdu, 2));
        if (name == "wrong function")
            return one(frame(rtu, request, {0x04, 0x04, 0x12, 0x34, 0xAB, 0xCD}));
        if (name == "byte count off")
            return one(frame(rtu, request, {0x03, 0x06, 1, 2, 3, 4, 5, 6}));
        if (name == "short answer")
            return one(frame(rtu, request, {0x03, 0x04, 0x12}));
        if (name == "write echo differs")
            return one(frame(rtu, request, {0x06, 0x00, 0x01, 0x00, 0x04}));
        if (name == "frame too long") {
            Bytes pdu{0x03, 0xFF};
            pdu.resize(2 + 255, 0x11);
            return one(frame(rtu, request, pdu));
        }
        if (name == "garbage")
            return one(Bytes{0xFF, 0x00, 0xFF, 0x13, 0x37, 0xFF, 0x00, 0xFF});
        if (name == "bad protocol id") {
            Bytes bad = good;
            bad[3] = 1;
            return one(bad);
        }
        if (name == "bad length") {
            Bytes bad = good;
            bad[4] = 0x01;
            bad[5] = 0x2C;
            return one(bad);
        }
        if (name == "closed connection") {
            if (index == 0)
                return Reply{{}, true};
            return one(good);
        }
        return Reply{};
    };
}

}  // namespace

class TestMasterFaults : public QObject {
    Q_OBJECT
private slots:
    void faults_data() {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("write");
        QTest::addColumn<int>("pause_ms");  // before a second request; -1: one request only
        QTest::addColumn<QList<Outcome>>("outcomes");
        QTest::addColumn<QStringList>("texts");  // of each request; empty: not compared
        // What the time the last request took tells apart: an answer taken as it
        // came (it did not wait for the 1 s time-out), or a time-out that was
        // waited for once (not twice).
        QTest::addColumn<int>("min_ms");
        QTest::addColumn<int>("max_ms");
        const int answered = 900;
        const int timed_out = 950;
        const int once = 1900;
        QTest::addColumn<int>("min_rx_lines");  // of the last request

        using K = FaultKind;
        const Outcome ok = succeeded;
        const QString values = "1234 abcd";
        for (const QString t : {"rtu", "tcp"}) {
            auto row = [&](const QString& name) -> QTestData& {
                return QTest::newRow(qPrintable(t + ": " + name)) << t << name;
            };
            row("prompt") << false << -1 << QList<Outcome>{ok} << QStringList{values} << 0
                          << answered << 1;
            row("prompt write") << true << -1 << QList<Outcome>{ok} << QStringList{"OK"} << 0
                                << answered << 1;
            row("silent") << false << -1 << QList<Outcome>{K::timeout}
                          << QStringList{"no response within 1000 ms"} << timed_out << once << 0;
            // Each byte waits 5 ms once the one before was read: at least 40 ms in all.
            row("byte every 5 ms")
                << false << -1 << QList<Outcome>{ok} << QStringList{values} << 40 << answered << 9;
            row("halves 30 ms apart")
                << false << -1 << QList<Outcome>{ok} << QStringList{values} << 25 << answered << 2;
            row("late answer before the next request")
                << false << 300 << QList<Outcome>{K::timeout, ok} << QStringList{"", values} << 0
                << 600 << 1;
            row("exception") << false << -1 << QList<Outcome>{K::exception}
                             << QStringList{"Modbus exception 6 (Server Device Busy)"} << 0
                             << answered << 1;
            row("wrong function") << false << -1 << QList<Outcome>{K::wrong_function}
                                  << QStringList{""} << 0 << answered << 1;
            row("byte count off") << false << -1 << QList<Outcome>{K::bad_length} << QStringList{""}
                                  << 0 << answered << 1;
            row("write echo differs") << true << -1 << QList<Outcome>{K::bad_echo}
                                      << QStringList{""} << 0 << answered << 1;
        }
        auto rtu = [](const char* name) -> QTestData& {
            return QTest::newRow(qPrintable(QString("rtu: ") + name)) << "rtu" << name;
        };
        auto tcp = [](const char* name) -> QTestData& {
            return QTest::newRow(qPrintable(QString("tcp: ") + name)) << "tcp" << name;
        };
        rtu("wrong CRC") << false << -1 << QList<Outcome>{K::crc} << QStringList{""} << 0
                         << answered << 1;
        rtu("wrong slave") << false << -1 << QList<Outcome>{K::wrong_slave} << QStringList{""} << 0
                           << 300 << 1;
        rtu("short answer") << false << -1 << QList<Outcome>{K::incomplete}
                            << QStringList{"incomplete response within 1000 ms: 6 of 9 bytes"}
                            << timed_out << once << 1;
        rtu("frame too long")
            << false << -1 << QList<Outcome>{K::framing}
            << QStringList{"frame longer than allowed: 260 bytes announced, at most 256"} << 0
            << 300 << 1;
        rtu("garbage") << false << -1 << QList<Outcome>{K::framing}
                       << QStringList{"unrecognised answer: function code 0x00 from slave 255"} << 0
                       << 300 << 1;
        tcp("wrong slave") << false << -1 << QList<Outcome>{K::wrong_slave} << QStringList{""} << 0
                           << 300 << 1;
        rtu("late answer during the next request") << false << 0 << QList<Outcome>{K::timeout, ok}
                                                   << QStringList{"", values} << 250 << once << 1;
        tcp("late answer during the next request") << false << 0 << QList<Outcome>{K::timeout, ok}
                                                   << QStringList{"", values} << 0 << answered << 1;
        tcp("short answer") << false << -1 << QList<Outcome>{K::bad_length} << QStringList{""} << 0
                            << 300 << 1;
        tcp("frame too long") << false << -1 << QList<Outcome>{K::framing}
                              << QStringList{"bad MBAP length 258"} << 0 << answered << 1;
        tcp("bad protocol id") << false << -1 << QList<Outcome>{K::framing}
                               << QStringList{"bad MBAP protocol id 1"} << 0 << answered << 1;
        tcp("bad length") << false << -1 << QList<Outcome>{K::framing}
                          << QStringList{"bad MBAP length 300"} << 0 << answered << 1;
        tcp("garbage") << false << -1 << QList<Outcome>{K::framing}
                       << QStringList{"bad MBAP protocol id 65299"} << 0 << answered << 1;
        tcp("closed connection") << false << 0 << QList<Outcome>{K::link, ok}
                                 << QStringList{"the slave closed the connection (End of file)",
                                                values}
                                 << 0 << answered << 1;
    }

    void faults() {
        QFETCH(QString, transport);
        QFETCH(QString, name);
        QFETCH(bool, write);
        QFETCH(int, pause_ms);
        QFETCH(QList<Outcome>, outcomes);
        QFETCH(QStringList, texts);
        QFETCH(int, min_ms);
        QFETCH(int, max_ms);
        QFETCH(int, min_rx_lines);

        const bool rtu = transport == "rtu";
        const QString scenario_name = name == "prompt write" ? "prompt" : name;
        TapLines lines;
        auto [responder, client] =
            tapping_link(rtu, scenario(scenario_name, rtu, [&lines] { return lines.count("RX"); }),
                         lines.callback());
        QVERIFY(client->connect());

        QList<Outcome> seen;
        QStringList seen_texts;
        int last_ms = 0;
        int rx_before_last = 0;
        for (int i = 0; i < outcomes.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            rx_before_last = lines.count("RX");
            const auto started = Clock::now();
            const Seen one = make_request(*client, write);
            last_ms =
                int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started)
                        .count());
            seen << one.outcome;
            seen_texts << (texts[i].isEmpty() ? QString() : one.text);
        }
        QCOMPARE(seen, outcomes);
        QCOMPARE(seen_texts, texts);
        QVERIFY2(last_ms >= min_ms && last_ms <= max_ms,
                 qPrintable(QString("took %1 ms").arg(last_ms)));
        QVERIFY(lines.count("RX") - rx_before_last >= min_rx_lines);
        QCOMPARE(int(responder->requests().size()), int(outcomes.size()));
        client->close();
    }

    // One burst from the slave is one chunk, so one RX line.
    void burst_is_one_line_data() {
        QTest::addColumn<QString>("transport");
        QTest::newRow("rtu") << "rtu";
        QTest::newRow("tcp") << "tcp";
    }
    void burst_is_one_line() {
        QFETCH(QString, transport);
        TapLines lines;
        const bool rtu = transport == "rtu";
        auto [responder, client] =
            tapping_link(rtu, scenario("prompt", rtu), lines.callback(), 9600);
        QVERIFY(client->connect());
        QCOMPARE(make_request(*client, false).text, QString("1234 abcd"));
        QCOMPARE(lines.all.size(), 2);
        QVERIFY(lines.all[0].startsWith("TX: "));
        QVERIFY(lines.all[1].startsWith("RX: "));
        if (rtu) {
            QCOMPARE(lines.all[0], QString("TX: 01 03 00 00 00 02 C4 0B"));
            QCOMPARE(lines.all[1], QString("RX: 01 03 04 12 34 AB CD 00 20"));
        }
    }

    // Requests from two threads reach the slave one after the other, in order of arrival.
    void requests_take_turns() {
        // The slave thinks 20 ms before each answer: a request sent meanwhile overlaps.
        TcpResponder responder([&](int, const Bytes& request) {
            return one(mbap(transaction_id_of(request), 1, good_read_pdu), 20);
        });
        modbus::TcpClient client("127.0.0.1", responder.port(), 1000ms);
        QVERIFY(client.connect());
        std::vector<std::thread> threads;
        std::atomic<int> good{0};
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 5; ++i) {
                    if (make_request(client, false).text == "1234 abcd")
                        ++good;
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        QCOMPARE(good.load(), 20);
        QCOMPARE(responder.overlaps(), 0);
        QCOMPARE(int(responder.requests().size()), 20);
        // Transaction ids go up by one: the requests went out one at a time.
        const auto requests = responder.requests();
        for (std::size_t i = 1; i < requests.size(); ++i) {
            QCOMPARE(transaction_id_of(requests[i]),
                     std::uint16_t(transaction_id_of(requests[i - 1]) + 1));
        }
    }

    void close_cuts_a_wait_short_data() {
        QTest::addColumn<QString>("transport");
        QTest::newRow("rtu") << "rtu";
        QTest::newRow("tcp") << "tcp";
    }
    void close_cuts_a_wait_short() {
        QFETCH(QString, transport);
        TapLines lines;
        const bool rtu = transport == "rtu";
        auto [responder, client] =
            tapping_link(rtu, scenario("silent", rtu), lines.callback(), 9600);
        QVERIFY(client->connect());
        Seen outcome;
        std::thread request([&] { outcome = make_request(*client, false); });
        QTRY_COMPARE_WITH_TIMEOUT(int(responder->requests().size()), 1, 2000);
        const auto started = Clock::now();
        client->close();
        const auto close_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        request.join();
        // The close did not wait for the 1 s time-out of the request.
        QVERIFY2(close_ms < 900, qPrintable(QString("close took %1 ms").arg(close_ms)));
        QCOMPARE(outcome.outcome, Outcome(FaultKind::link));
        QCOMPARE(outcome.text, QString("request cancelled: the link was closed"));

        const int lines_before = int(lines.all.size());
        const Seen after_close = make_request(*client, false);
        QCOMPARE(after_close.outcome, Outcome(FaultKind::link));
        QCOMPARE(after_close.text, QString("the link is closed"));
        QCOMPARE(int(lines.all.size()), lines_before);  // nothing was sent
        QCOMPARE(int(responder->requests().size()), 1);
    }

    void tcp_connect_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("peer");  // listening, refusing, stalled
        QTest::addColumn<QString>("outcome");
        QTest::newRow("IPv4 literal") << "127.0.0.1"
                                      << "listening"
                                      << "connected";
        QTest::newRow("IPv6 literal") << "::1"
                                      << "listening6"
                                      << "connected";
        QTest::newRow("IPv6 in brackets") << "[::1]"
                                          << "listening6"
                                          << "connected";
        QTest::newRow("host name") << "localhost"
                                   << "listening"
                                   << "connected";
        QTest::newRow("refused") << "127.0.0.1"
                                 << "refusing"
                                 << "unreachable";
        QTest::newRow("no answer to the connect") << "127.0.0.1"
                                                  << "stalled"
                                                  << "unreachable";
        QTest::newRow("name that does not resolve") << QString(70, 'a') + ".invalid"
                                                    << "listening"
                                                    << "failure: Host not found (authoritative)";
        QTest::newRow("blanks") << "   "
                                << "listening"
                                << "failure: Host not found (authoritative)";
    }
    void tcp_connect() {
        QFETCH(QString, host);
        QFETCH(QString, peer);
        QFETCH(QString, outcome);
        std::unique_ptr<TcpResponder> responder;
        int port = 0;
        int stalled = -1;
        std::vector<int> fillers;
        if (peer.startsWith("listening")) {
            responder =
                std::make_unique<TcpResponder>(scenario("prompt", false), peer == "listening6");
            port = responder->port();
        } else if (peer == "refusing") {
            TcpResponder gone(scenario("prompt", false));
            port = gone.port();
        } else {
            // A listener that never accepts, its queue filled: SYNs go unanswered.
            stalled = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof address;
            ::bind(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::listen(stalled, 0);
            ::getsockname(stalled, reinterpret_cast<sockaddr*>(&address), &size);
            port = ntohs(address.sin_port);
            for (int i = 0; i < 4; ++i) {
                const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
                fillers.push_back(filler);
            }
            std::this_thread::sleep_for(50ms);
        }
        modbus::TcpClient client(host.toStdString(), port, 1000ms);
        QString seen;
        const auto started = Clock::now();
        try {
            seen = client.connect() ? "connected" : "unreachable";
        } catch (const ModbusError& failure) {
            seen = QStringLiteral("failure: ") + failure.what();
        }
        const auto took = Clock::now() - started;
        QCOMPARE(seen, outcome);
        // Ended by the 1 s connect time-out, not by the system's much longer one.
        QVERIFY(took < 1500ms);
        if (seen == "connected") {
            QCOMPARE(make_request(client, false).text, QString("1234 abcd"));
        }
        client.close();
        for (int fd : fillers)
            ::close(fd);
        if (stalled >= 0)
            ::close(stalled);
    }

    void serial_open_failure_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "/dev/korvane-no-such-port"
                                 << "No such file or directory";
        QTest::newRow("not a tty") << "/dev/null"
                                   << "Inappropriate ioctl for device";
    }
    void serial_open_failure() {
        QFETCH(QString, device);
        QFETCH(QString, reason);
        modbus::RtuClient client(device.toStdString(), 9600, 1000ms);
        QString seen;
        try {
            client.connect();
        } catch (const ModbusError& failure) {
            seen = failure.what();
        }
        QCOMPARE(seen, reason);
    }
};

QTEST_GUILESS_MAIN(TestMasterFaults)
#include "tst_master_faults.moc"
