// The master on lines that misbehave as real ones do: stray bytes and spoilt
// answers on a half-duplex RTU bus (the slave paced at the baud rate, so an
// answer takes its time on the wire), continuous noise, and on TCP stray
// bytes, idle connections that the slave ends, and floods of foreign answers.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <QtTest>

#include <thread>

#include "fault_kinds.h"
#include "link/client_factory.h"
#include "link/tapping_clients.h"
#include "tapping_link.h"

using namespace korvane;
using namespace korvane::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Every request reads 2 holding registers from address 0 of slave 1, or writes
// 0x0003 to register 1; a good slave answers 0x1234 0xABCD.
const Bytes good_read_pdu{0x03, 0x04, 0x12, 0x34, 0xAB, 0xCD};

Bytes rtu_answer(const Bytes& pdu, std::uint8_t slave = 1) {
    Bytes adu{slave};
    adu.insert(adu.end(), pdu.begin(), pdu.end());
    return with_crc(adu);
}

Bytes good_answer(bool rtu, const Bytes& request) {
    const bool write = request[rtu ? 1 : 7] == 0x06;
    const Bytes pdu = write
                          ? Bytes(request.begin() + (rtu ? 1 : 7), request.begin() + (rtu ? 6 : 12))
                          : good_read_pdu;
    return rtu ? rtu_answer(pdu) : mbap(transaction_id_of(request), 1, pdu);
}

Bytes repeated(std::uint8_t byte, std::size_t count) {
    return Bytes(count, byte);
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int ms_since(Clock::time_point start) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Bytes the tap reported as received, in order.
int rx_bytes(TapLines& lines) {
    std::lock_guard guard(lines.mutex);
    int n = 0;
    for (const QString& line : lines.all) {
        if (line.startsWith("RX: "))
            n += int(line.mid(4).split(' ').size());
    }
    return n;
}

}  // namespace

class TestLineDiscipline : public QObject {
    Q_OBJECT
private slots:
    // A first answer spoilt in a way that leaves bytes on the wire after the
    // master has given up on it; the next request follows at once, as when
    // polling at Scan 10 ms. It must wait until the line is silent, read the
    // rest (the log shows it) and get its own answer, never a part of the
    // spoilt one; the slave must never see a request while it is sending.
    void spoilt_answer_then_next_request_data() {
        QTest::addColumn<QString>("spoilt");
        QTest::addColumn<Outcome>("first");
        QTest::newRow("stray 00 before the answer") << "stray" << Outcome(FaultKind::crc);
        QTest::newRow("another slave answers first, then ours")
            << "two slaves" << Outcome(FaultKind::wrong_slave);
        QTest::newRow("unknown function code, then more noise")
            << "unknown function" << Outcome(FaultKind::framing);
        QTest::newRow("byte count of 255, then the bytes")
            << "overlong" << Outcome(FaultKind::framing);
    }
    void spoilt_answer_then_next_request() {
        QFETCH(QString, spoilt);
        QFETCH(Outcome, first);
        auto reply_to_first = [spoilt](const Bytes& good) {
            if (spoilt == "stray")
                return Bytes{0x00} + good;
            if (spoilt == "two slaves")
                return rtu_answer(good_read_pdu, 2) + good;
            if (spoilt == "unknown function")
                return Bytes{0x01, 0x47} + repeated(0x55, 20);
            return rtu_answer(Bytes{0x03, 0xFF} + repeated(0x11, 255));
        };
        std::mutex sizes_mutex;
        std::vector<std::size_t> reply_sizes;
        TapLines lines;
        auto [responder, client] = tapping_link(
            true,
            [&](int index, const Bytes& request) {
                const Bytes good = good_answer(true, request);
                const Bytes reply = index == 0 ? reply_to_first(good) : good;
                std::lock_guard guard(sizes_mutex);
                reply_sizes.push_back(reply.size());
                return Reply{{Chunk{0, reply}}};
            },
            lines.callback(), 9600);
        responder->pace(9600);
        QVERIFY(client->connect());

        const Seen spoilt_seen = make_request(*client);
        QCOMPARE(spoilt_seen.outcome, first);
        const Seen next = make_request(*client);
        QCOMPARE(next.outcome, succeeded);
        QCOMPARE(next.text, QString("1234 abcd"));
        QCOMPARE(responder->overlaps(), 0);
        QCOMPARE(int(responder->requests().size()), 2);
        // Every byte the slave sent was read and shown, the spoilt rest included.
        std::lock_guard guard(sizes_mutex);
        QCOMPARE(rx_bytes(lines), int(reply_sizes[0] + reply_sizes[1]));
        client->close();
    }

    // A line that never falls silent: nothing is sent, the request ends by its
    // own time-out with a text that says so, and close() is not held up by it.
    void continuous_noise() {
        TapLines lines;
        // 4000 bytes at 9600 baud: 4.6 s of noise after the first request.
        auto [responder, client] = tapping_link(
            true,
            [](int index, const Bytes&) {
                return index == 0 ? Reply{{Chunk{0, repeated(0xFF, 4000)}}} : Reply{};
            },
            lines.callback(), 9600);
        responder->pace(9600);
        QVERIFY(client->connect());
        QCOMPARE(make_request(*client).outcome, Outcome(FaultKind::crc));

        const auto started = Clock::now();
        const Seen busy = make_request(*client);
        const int took = ms_since(started);
        QCOMPARE(busy.outcome, Outcome(FaultKind::busy_line));
        QVERIFY2(busy.text.startsWith("the line did not fall silent within 1000 ms ("),
                 qPrintable(busy.text));
        QVERIFY2(busy.text.endsWith(" bytes dropped); nothing was sent"), qPrintable(busy.text));
        // It waited its own time-out for silence, and was not held for the 4.6 s of noise.
        QVERIFY2(took >= 950 && took < 2500, qPrintable(QString("took %1 ms").arg(took)));
        QCOMPARE(int(responder->requests().size()), 1);

        Seen cut;
        std::thread waiting([&] { cut = make_request(*client); });
        std::this_thread::sleep_for(100ms);
        const auto closing = Clock::now();
        client->close();
        const int close_ms = ms_since(closing);
        waiting.join();
        // The close did not wait for the 1 s time-out of the request.
        QVERIFY2(close_ms < 900, qPrintable(QString("close took %1 ms").arg(close_ms)));
        QCOMPARE(cut.outcome, Outcome(FaultKind::link));
        QCOMPARE(int(responder->requests().size()), 1);
    }

    // A byte after a valid answer (or before the next) costs no poll.
    void tcp_stray_byte_after_answer() {
        TapLines lines;
        auto [responder, client] = tapping_link(
            false,
            [](int, const Bytes& request) {
                return Reply{{Chunk{0, good_answer(false, request)}, Chunk{1, {0x00}}}};
            },
            lines.callback());
        QVERIFY(client->connect());
        for (int i = 0; i < 4; ++i) {
            const Seen seen = make_request(*client);
            QCOMPARE(seen.outcome, succeeded);
            QCOMPARE(seen.text, QString("1234 abcd"));
            std::this_thread::sleep_for(10ms);
        }
        QCOMPARE(int(responder->requests().size()), 4);
    }

    // Devices end a connection that carried nothing for a while; the first
    // request afterwards, a write above all, must still reach the slave.
    void tcp_write_after_idle_hang_up_data() {
        QTest::addColumn<bool>("reset");
        QTest::newRow("closed (FIN)") << false;
        QTest::newRow("reset (RST)") << true;
    }
    void tcp_write_after_idle_hang_up() {
        QFETCH(bool, reset);
        TcpResponder responder([](int, const Bytes& request) {
            return Reply{{Chunk{0, good_answer(false, request)}}};
        });
        responder.hang_up_when_idle(150, reset);
        TapLines lines;
        SniffingTcpClient client(lines.callback(), "127.0.0.1", responder.port(), 1000ms);
        QVERIFY(client.connect());
        QCOMPARE(make_request(client).outcome, succeeded);
        QTRY_COMPARE_WITH_TIMEOUT(responder.connections(), 1, 2000);
        std::this_thread::sleep_for(400ms);  // the slave hangs up meanwhile

        const WriteResult written = client.write_register(1, 3, 1);
        QVERIFY2(!written.is_error(), written.text().c_str());
        const auto requests = responder.requests();
        QCOMPARE(int(requests.size()), 2);
        QCOMPARE(int(requests[1][7]), 0x06);
        QCOMPARE(responder.connections(), 2);
        client.close();
    }

    // An answer came, only not to this request: the text says so.
    void tcp_answer_with_other_id() {
        TcpResponder responder([](int, const Bytes& request) {
            return Reply{{Chunk{0, mbap(transaction_id_of(request) + 100, 1, good_read_pdu)}}};
        });
        modbus::TcpClient client("127.0.0.1", responder.port(), 1000ms);
        QVERIFY(client.connect());
        const Seen seen = make_request(client);
        QCOMPARE(seen.outcome, Outcome(FaultKind::timeout));
        QCOMPARE(seen.text, QString("no answer with transaction id 1 within 1000 ms; 1 answer "
                                    "with another id skipped"));
        client.close();
    }

    // Frames of other transaction ids keep coming: the request still ends by
    // its deadline.
    void tcp_flood_of_other_ids() {
        TcpResponder responder([](int, const Bytes& request) {
            Bytes foreign;
            for (int i = 0; i < 200; ++i)
                foreign = foreign + mbap(transaction_id_of(request) ^ 0x8000, 1, good_read_pdu);
            Reply flood;
            for (int i = 0; i < 4000; ++i)  // 200 frames a millisecond for about 4 s
                flood.chunks.push_back(Chunk{1, foreign});
            return flood;
        });
        modbus::TcpClient client("127.0.0.1", responder.port(), 1000ms);
        QVERIFY(client.connect());
        const auto started = Clock::now();
        const Seen seen = make_request(client);
        const int took = ms_since(started);
        QCOMPARE(seen.outcome, Outcome(FaultKind::timeout));
        QVERIFY2(seen.text.startsWith("no answer with transaction id 1 within 1000 ms; "),
                 qPrintable(seen.text));
        QVERIFY2(seen.text.endsWith(" answers with other ids skipped"), qPrintable(seen.text));
        // Ended by its 1 s deadline, not by the 4 s flood.
        QVERIFY2(took >= 950 && took < 2500, qPrintable(QString("took %1 ms").arg(took)));
        client.close();
    }

    // The line is set as chosen: the baud rate, 8 data bits, no parity, 1 stop
    // bit, raw, no flow control; read back from the other end of the pty.
    void serial_line_settings_data() {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("speed");
        QTest::newRow("9600") << 9600 << int(B9600);
        QTest::newRow("19200") << 19200 << int(B19200);
        QTest::newRow("38400") << 38400 << int(B38400);
        QTest::newRow("57600") << 57600 << int(B57600);
        QTest::newRow("115200") << 115200 << int(B115200);
    }
    void serial_line_settings() {
        QFETCH(int, baud);
        QFETCH(int, speed);
        int master = -1;
        int slave = -1;
        char name[128] = {};
        QCOMPARE(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        // Start from settings that are wrong in every respect.
        termios wrong{};
        ::tcgetattr(slave, &wrong);
        wrong.c_cflag = (wrong.c_cflag & ~CSIZE) | CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
        wrong.c_iflag |= IXON | IXOFF | ICRNL | ISTRIP;
        wrong.c_lflag |= ICANON | ECHO | ISIG;
        wrong.c_oflag |= OPOST;
        ::cfsetispeed(&wrong, B1200);
        ::cfsetospeed(&wrong, B1200);
        QCOMPARE(::tcsetattr(slave, TCSANOW, &wrong), 0);

        modbus::RtuClient client(name, baud, 1000ms);
        QVERIFY(client.connect());
        termios set{};
        QCOMPARE(::tcgetattr(slave, &set), 0);
        QCOMPARE(int(::cfgetospeed(&set)), speed);
        QCOMPARE(int(::cfgetispeed(&set)), speed);
        QCOMPARE(int(set.c_cflag & CSIZE), int(CS8));
        QCOMPARE(int(set.c_cflag & (PARENB | CSTOPB | CRTSCTS)), 0);
        QVERIFY(set.c_cflag & CREAD);
        QVERIFY(set.c_cflag & CLOCAL);
        QCOMPARE(int(set.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP)), 0);
        QCOMPARE(int(set.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)), 0);
        QCOMPARE(int(set.c_oflag & OPOST), 0);
        client.close();
        ::close(master);
        ::close(slave);
    }

    // The most common first-day failure says how to fix it, in the trial open
    // the window makes and in connect().
    void permission_denied_names_the_group() {
        int master = -1;
        int slave = -1;
        char name[128] = {};
        QCOMPARE(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        QCOMPARE(::chmod(name, 0), 0);
        int pipe_fds[2];
        QCOMPARE(::pipe(pipe_fds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            // The superuser may open anything: try as nobody then.
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(2);
            std::string seen = probe_serial_port(name, 9600).value_or("opened") + "\n";
            try {
                modbus::RtuClient(name, 9600, 1000ms).connect();
                seen += "connected";
            } catch (const ModbusError& failure) {
                seen += failure.what();
            }
            const ssize_t written = ::write(pipe_fds[1], seen.data(), seen.size());
            ::_exit(written == ssize_t(seen.size()) ? 0 : 3);
        }
        ::close(pipe_fds[1]);
        QByteArray seen;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
            seen.append(buffer, int(n));
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(pipe_fds[0]);
        ::close(master);
        ::close(slave);
        QCOMPARE(WEXITSTATUS(status), 0);
        const QByteArray text = "Permission denied (is your user in the 'dialout' group?)";
        QCOMPARE(seen, text + "\n" + text);
    }
};

QTEST_GUILESS_MAIN(TestLineDiscipline)
#include "tst_line_discipline.moc"
