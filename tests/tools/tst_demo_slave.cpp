// The demo slave serves what it says it serves, over TCP, over RTU and over
// RTU over TCP, goes on serving whatever comes on its RTU line, and its
// command line does what its usage text and its manual page say.
#include <QRegularExpression>
#include <QtTest>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include "modbus/rtu_client.h"
#include "modbus/tcp_client.h"
#include "peers.h"
#include "qt_strings.h"

using namespace korvane;
using namespace std::chrono_literals;

namespace {

enum class Transport { tcp, rtu, rtu_over_tcp };

// The known values of the holding registers, worked out by hand (and with
// Python's struct) from the orders' definition: the letters are the value's
// bytes, most significant first, in the order the registers carry them.
struct KnownValue {
    const char* name;
    int address;
    std::vector<std::uint16_t> registers;
};
const std::vector<KnownValue> known_values = {
    {"Int64 0x0102030405060708 ABCDEFGH", 64, {0x0102, 0x0304, 0x0506, 0x0708}},
    {"Int64 0x0102030405060708 GHEFCDAB", 68, {0x0708, 0x0506, 0x0304, 0x0102}},
    {"Int64 0x0102030405060708 BADCFEHG", 72, {0x0201, 0x0403, 0x0605, 0x0807}},
    {"Int64 0x0102030405060708 HGFEDCBA", 76, {0x0807, 0x0605, 0x0403, 0x0201}},
    {"Float64 pi ABCDEFGH", 80, {0x4009, 0x21FB, 0x5444, 0x2D18}},
    {"Float64 pi GHEFCDAB", 84, {0x2D18, 0x5444, 0x21FB, 0x4009}},
    {"Float64 pi BADCFEHG", 88, {0x0940, 0xFB21, 0x4454, 0x182D}},
    {"Float64 pi HGFEDCBA", 92, {0x182D, 0x4454, 0xFB21, 0x0940}},
    {"between the blocks, address x 10", 96, {960, 970, 980, 990}},
    {"Float32 400.0 ABCD", 100, {0x43C8, 0x0000}},
    {"Float32 400.0 CDAB", 102, {0x0000, 0x43C8}},
    {"Float32 400.0 BADC", 104, {0xC843, 0x0000}},
    {"Float32 400.0 DCBA", 106, {0x0000, 0xC843}},
    {"Int32 -123456789 ABCD", 108, {0xF8A4, 0x32EB}},
    {"Int32 -123456789 CDAB", 110, {0x32EB, 0xF8A4}},
    {"Int32 -123456789 BADC", 112, {0xA4F8, 0xEB32}},
    {"Int32 -123456789 DCBA", 114, {0xEB32, 0xA4F8}},
    {"text \"Korvane demo 1.0\"",
     116,
     {0x4B6F, 0x7276, 0x616E, 0x6520, 0x6465, 0x6D6F, 0x2031, 0x2E30}},
    {"after the text, address x 10", 124, {1240}},
};

// What the slave says it serves, with the port it took.
const QRegularExpression tcp_serving(
    R"(korvane-demo-slave serving Modbus TCP on 127\.0\.0\.1:(\d+) \(any unit id\)\n)");
const QRegularExpression rtu_over_tcp_serving(
    R"(korvane-demo-slave serving Modbus RTU over TCP on 127\.0\.0\.1:(\d+), slave 1\n)");

// RTU frames, their CRCs worked out with a CRC-16 (0xA001 from 0xFFFF) that
// gives the standard's 01 03 00 00 00 01 84 0A.
const QByteArray read_register_3 = QByteArray::fromHex("010300030001740a");
const QByteArray register_3_is_30 = QByteArray::fromHex("010302001e384c");
const QByteArray slave_2_reads_register_0 = QByteArray::fromHex("0203000000018439");
// It starts like a write of 123 registers (01 10 ... 7B F6), whose end never comes.
const QByteArray noise = QByteArray::fromHex(
    "5a01100000007bf6a54dca182530bb1d6d132cded6237b2ed91e3f721fcb1971174494d601037f20");

// Until the deadline, or true at once when `done` holds.
template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The demo slave, once it has printed its map.
class DemoSlave {
public:
    bool start(const QStringList& args) {
        return process_.start(KORVANE_DEMO_SLAVE, test::to_strings(args)) &&
               process_.wait_for_output("Ctrl+C stops.", 5000);
    }
    QByteArray output() { return QByteArray::fromStdString(process_.output()); }
    // The port in its serving line, or 0.
    int port(const QRegularExpression& serving) {
        const auto match = serving.match(QString::fromUtf8(output()));
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }
    bool running() { return process_.running(); }
    // Stopped as Ctrl+C or a service manager stops it: it ends by itself, with 0.
    bool stops_cleanly(int signal) {
        process_.signal(signal);
        return process_.wait_for_finished(3000) && process_.exit_code() == 0 &&
               output().endsWith("stopped\n");
    }

private:
    test::Process process_;
};

// The slave's RTU stream as raw bytes on a plain socket: socat joins `peer`
// (the pty end a master opens, or the slave's TCP port) to a connection of the
// test's own listener.
class RawLine {
public:
    explicit RawLine(const std::string& peer) : listener_(test::listen_on_loopback(false)) {
        if (socat_.start("socat", {peer, "TCP:127.0.0.1:" + std::to_string(listener_->port())}))
            wire_ = listener_->accept(5000);
    }
    ~RawLine() {
        wire_.reset();
        socat_.terminate();
        socat_.wait_for_finished(2000);
    }
    bool ok() const { return wire_ != nullptr; }
    void write(const QByteArray& bytes) {
        wire_->write_all(test::Bytes(bytes.begin(), bytes.end()));
    }
    // What came within `within`, reading until `count` bytes have come.
    QByteArray read(int count, std::chrono::milliseconds within) {
        QByteArray got;
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms || !wire_->readable(int(left.count())))
                break;
            std::uint8_t chunk[512];
            const long n = wire_->read_some(chunk, sizeof chunk);
            if (n <= 0)
                break;
            got.append(reinterpret_cast<const char*>(chunk), n);
        }
        return got;
    }

private:
    std::unique_ptr<test::Listener> listener_;
    test::Process socat_;
    std::unique_ptr<test::Wire> wire_;
};

// An answer over loopback and pty takes milliseconds, even under a sanitizer
// on a loaded machine: 3 s tells a late answer from none. A slave that would
// answer what it must ignore answers within 300 ms, which also covers the
// 20 ms of silence that end a frame.
constexpr auto answer_within = 3000ms;
constexpr auto quiet_for = 300ms;

}  // namespace

Q_DECLARE_METATYPE(Transport)

class TestDemoSlave : public QObject {
    Q_OBJECT
private slots:
    // args: PORT and DEVICE stand for the free TCP port and the pty end it
    // serves; a port of 0 is picked by the slave and read from what it prints.
    void serves_its_map_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Transport>("transport");
        QTest::addColumn<int>("baud");
        QTest::newRow("tcp, port alone") << QStringList{"PORT"} << Transport::tcp << 0;
        QTest::newRow("tcp, --port N") << QStringList{"--port", "PORT"} << Transport::tcp << 0;
        QTest::newRow("tcp, --port=N") << QStringList{"--port=PORT"} << Transport::tcp << 0;
        QTest::newRow("tcp, -p N") << QStringList{"-p", "PORT"} << Transport::tcp << 0;
        QTest::newRow("tcp, --port 0") << QStringList{"--port", "0"} << Transport::tcp << 0;
        QTest::newRow("rtu, --rtu DEVICE 19200")
            << QStringList{"--rtu", "DEVICE", "19200"} << Transport::rtu << 19200;
        QTest::newRow("rtu, --rtu DEVICE at 9600")
            << QStringList{"--rtu", "DEVICE"} << Transport::rtu << 9600;
        QTest::newRow("rtu over tcp, --rtu-over-tcp --port N")
            << QStringList{"--rtu-over-tcp", "--port", "PORT"} << Transport::rtu_over_tcp << 0;
        QTest::newRow("rtu over tcp, port alone")
            << QStringList{"--rtu-over-tcp", "PORT"} << Transport::rtu_over_tcp << 0;
        QTest::newRow("rtu over tcp, --port 0")
            << QStringList{"--rtu-over-tcp", "--port", "0"} << Transport::rtu_over_tcp << 0;
    }
    void serves_its_map() {
        QFETCH(QStringList, args);
        QFETCH(Transport, transport);
        QFETCH(int, baud);
        std::unique_ptr<test::PtyPair> pty;
        const int chosen_port = args.join(' ').contains("PORT") ? test::free_tcp_port() : 0;
        args.replaceInStrings("PORT", QString::number(chosen_port));
        if (transport == Transport::rtu) {
            pty = std::make_unique<test::PtyPair>();
            QVERIFY(pty->ok());
            args.replaceInStrings("DEVICE", QString::fromStdString(pty->master_side()));
        }
        DemoSlave slave;
        QVERIFY(slave.start(args));
        const QByteArray out = slave.output();

        int port = 0;
        std::unique_ptr<modbus::MasterClient> client;
        // RTU over TCP through a pty that socat joins to the slave's port, as
        // a virtual COM port of a gateway's driver would.
        test::TempDir bridge_dir;
        test::Process bridge;
        if (transport == Transport::rtu) {
            QVERIFY2(out.contains("korvane-demo-slave serving Modbus RTU on " +
                                  QByteArray::fromStdString(pty->master_side()) + " at " +
                                  QByteArray::number(baud) + " baud, 8N1, slave 1\n"),
                     out.constData());
            client = std::make_unique<modbus::RtuClient>(pty->slave_side(), baud, 1000ms);
        } else {
            port = slave.port(transport == Transport::tcp ? tcp_serving : rtu_over_tcp_serving);
            QVERIFY2(port > 0, out.constData());
            if (chosen_port != 0)
                QCOMPARE(port, chosen_port);
        }
        if (transport == Transport::tcp) {
            client = std::make_unique<modbus::TcpClient>("127.0.0.1", port, 1000ms);
        } else if (transport == Transport::rtu_over_tcp) {
            const std::string device = bridge_dir.file("gateway");
            QVERIFY(bridge.start("socat", {"pty,raw,echo=0,link=" + device,
                                           "TCP:127.0.0.1:" + std::to_string(port)}));
            QVERIFY(wait_until([&] { return std::filesystem::exists(device); }, 5000ms));
            client = std::make_unique<modbus::RtuClient>(device, 9600, 1000ms);
        }
        QVERIFY(client->connect());
        const ReadResult moving = client->read_holding_registers(0, 4, 1);
        QVERIFY2(!moving.is_error(), moving.text().c_str());
        QVERIFY(moving.registers()[1] >= 5000 && moving.registers()[1] <= 15000);
        QVERIFY(moving.registers()[2] >= 32760 && moving.registers()[2] <= 32775);
        QCOMPARE(moving.registers()[3], 30);
        // The moving Float32, ABCD: high register first.
        const ReadResult level = client->read_holding_registers(10, 2, 1);
        QVERIFY2(!level.is_error(), level.text().c_str());
        const std::uint32_t bits = std::uint32_t(level.registers()[0]) << 16 | level.registers()[1];
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        QVERIFY2(value >= 15.0f && value <= 25.0f, QByteArray::number(value).constData());

        const ReadResult known = client->read_holding_registers(64, 61, 1);
        QVERIFY2(!known.is_error(), known.text().c_str());
        QCOMPARE(known.registers().size(), std::size_t(61));
        for (const KnownValue& row : known_values) {
            const auto first = known.registers().begin() + (row.address - 64);
            const std::vector<std::uint16_t> got(first, first + long(row.registers.size()));
            QVERIFY2(got == row.registers, row.name);
        }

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
        QVERIFY(slave.stops_cleanly(SIGINT));
        bridge.terminate();
        bridge.wait_for_finished(2000);
    }

    // After whatever came on its RTU line, slave 1's next request is answered
    // and the slave still runs. Each of `unanswered` is written alone and must
    // get no answer; `glued` goes in the same write as the request.
    void survives_hostile_input_data() {
        QTest::addColumn<Transport>("transport");
        QTest::addColumn<QByteArrayList>("unanswered");
        QTest::addColumn<QByteArray>("glued");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        for (const auto& [transport, name] : {std::pair{Transport::rtu, "rtu"},
                                              std::pair{Transport::rtu_over_tcp, "rtu over tcp"}}) {
            const auto row = [&](const char* what) -> QTestData& {
                return QTest::newRow((name + QByteArray(": ") + what).constData());
            };
            const auto add = [&](const char* what, const QByteArrayList& unanswered,
                                 const QByteArray& glued = {}) {
                row(what) << transport << unanswered << glued << read_register_3
                          << register_3_is_30;
            };
            add("nothing before", {});
            add("02 03 00 00 00 01 84 39, a request for slave 2, twice",
                {slave_2_reads_register_0, slave_2_reads_register_0});
            add("02 03 00 00 00 01 84 39, then slave 1's request at once", {},
                slave_2_reads_register_0);
            add("01 03, a partial frame", {QByteArray::fromHex("0103")});
            add("01 03, a partial frame, then the request at once", {},
                QByteArray::fromHex("0103"));
            add("40 bytes of noise", {noise});
            add("40 bytes of noise, then the request at once", {}, noise);
            add("01 03 00 03 00 01 74 0B, a bad CRC", {QByteArray::fromHex("010300030001740b")});
            add("01 2B 0E 01 00 70 77, an unknown function",
                {QByteArray::fromHex("012b0e01007077")});
            // Carried out, unanswered: register 40 then holds 0x1234.
            row("00 06 00 28 12 34 05 64, a broadcast write")
                << transport << QByteArrayList{QByteArray::fromHex("0006002812340564")}
                << QByteArray() << QByteArray::fromHex("0103002800010402")
                << QByteArray::fromHex("0103021234b533");
            // A byte count of 3 for 2 registers: exception 3 (Illegal Data Value).
            row("01 10 00 00 00 02 03 00 01 00 94 16, a byte count that does not fit")
                << transport << QByteArrayList{} << QByteArray()
                << QByteArray::fromHex("011000000002030001009416")
                << QByteArray::fromHex("0190030c01");
        }
    }
    void survives_hostile_input() {
        QFETCH(Transport, transport);
        QFETCH(QByteArrayList, unanswered);
        QFETCH(QByteArray, glued);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        std::unique_ptr<test::PtyPair> pty;
        DemoSlave slave;
        std::string peer;
        if (transport == Transport::rtu) {
            pty = std::make_unique<test::PtyPair>();
            QVERIFY(pty->ok());
            QVERIFY(slave.start({"--rtu", QString::fromStdString(pty->master_side())}));
            peer = "FILE:" + pty->slave_side() + ",raw,echo=0";
        } else {
            QVERIFY(slave.start({"--rtu-over-tcp", "--port", "0"}));
            const int port = slave.port(rtu_over_tcp_serving);
            QVERIFY(port > 0);
            peer = "TCP:127.0.0.1:" + std::to_string(port);
        }
        RawLine line(peer);
        QVERIFY(line.ok());
        for (const QByteArray& bytes : unanswered) {
            line.write(bytes);
            const QByteArray got = line.read(1, quiet_for);
            QVERIFY2(got.isEmpty(),
                     ("answered " + bytes.toHex(' ') + " with " + got.toHex(' ')).constData());
        }
        line.write(glued + request);
        QCOMPARE(line.read(int(answer.size()), answer_within).toHex(' '), answer.toHex(' '));
        // Nothing more behind it.
        QCOMPARE(line.read(1, quiet_for).toHex(' '), QByteArray());
        QVERIFY2(slave.running(), slave.output().constData());
        QVERIFY(slave.stops_cleanly(SIGTERM));
    }

    // A master that goes, even in the middle of a frame, is waited for again,
    // and the next one is answered from its first request on.
    void waits_for_the_next_master_data() {
        QTest::addColumn<Transport>("transport");
        QTest::newRow("tcp") << Transport::tcp;
        QTest::newRow("rtu over tcp") << Transport::rtu_over_tcp;
    }
    void waits_for_the_next_master() {
        QFETCH(Transport, transport);
        DemoSlave slave;
        if (transport == Transport::tcp) {
            QVERIFY(slave.start({"--port", "0"}));
            const int port = slave.port(tcp_serving);
            QVERIFY(port > 0);
            for (int master = 0; master < 2; ++master) {
                modbus::TcpClient client("127.0.0.1", port, 1000ms);
                QVERIFY(client.connect());
                QCOMPARE(client.read_holding_registers(3, 1, 1).registers(),
                         std::vector<std::uint16_t>{30});
                client.close();
            }
        } else {
            QVERIFY(slave.start({"--rtu-over-tcp", "--port", "0"}));
            const int port = slave.port(rtu_over_tcp_serving);
            QVERIFY(port > 0);
            const std::string peer = "TCP:127.0.0.1:" + std::to_string(port);
            {
                RawLine first(peer);
                QVERIFY(first.ok());
                first.write(read_register_3);
                QCOMPARE(first.read(int(register_3_is_30.size()), answer_within).toHex(' '),
                         register_3_is_30.toHex(' '));
                first.write(QByteArray::fromHex("0103"));  // and goes
            }
            RawLine second(peer);
            QVERIFY(second.ok());
            second.write(read_register_3);
            QCOMPARE(second.read(int(register_3_is_30.size()), answer_within).toHex(' '),
                     register_3_is_30.toHex(' '));
        }
        QVERIFY(wait_until([&] { return slave.output().count("master went away\n") >= 1; },
                           answer_within));
        QVERIFY2(slave.running(), slave.output().constData());
        QVERIFY(slave.stops_cleanly(SIGINT));
    }

    void help_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("--help") << QStringList{"--help"};
        QTest::newRow("-h") << QStringList{"-h"};
        QTest::newRow("--help after a port") << QStringList{"--port", "1502", "--help"};
        QTest::newRow("--help after --rtu-over-tcp") << QStringList{"--rtu-over-tcp", "--help"};
    }
    void help() {
        QFETCH(QStringList, args);
        const Run run = run_to_end(args);
        QCOMPARE(run.exit_code, 0);
        QVERIFY2(run.out.startsWith("Usage: korvane-demo-slave [--port N | N]\n"
                                    "       korvane-demo-slave --rtu DEVICE [BAUD]\n"
                                    "       korvane-demo-slave --rtu-over-tcp [--port N | N]\n"
                                    "       korvane-demo-slave --help\n"),
                 run.out.constData());
        for (const char* option :
             {"-p, --port N", "-r, --rtu DEVICE", "    --rtu-over-tcp", "-h, --help"}) {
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
        QTest::newRow("--port -1")
            << QStringList{"--port", "-1"}
            << QByteArray("the port must be a whole number from 0 to 65535: -1");
        QTest::newRow("--port 65536")
            << QStringList{"--port", "65536"}
            << QByteArray("the port must be a whole number from 0 to 65535: 65536");
        QTest::newRow("--port=1502x")
            << QStringList{"--port=1502x"}
            << QByteArray("the port must be a whole number from 0 to 65535: 1502x");
        QTest::newRow("port alone, not a number")
            << QStringList{"abc"}
            << QByteArray("the port must be a whole number from 0 to 65535: abc");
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
        QTest::newRow("--rtu and --rtu-over-tcp")
            << QStringList{"--rtu-over-tcp", "--rtu", "/dev/null"}
            << QByteArray("--rtu and --rtu-over-tcp exclude each other");
        QTest::newRow("--rtu-over-tcp=1502")
            << QStringList{"--rtu-over-tcp=1502"}
            << QByteArray("option takes no value: --rtu-over-tcp=1502");
        QTest::newRow("--rtu-over-tcp, port 65536")
            << QStringList{"--rtu-over-tcp", "65536"}
            << QByteArray("the port must be a whole number from 0 to 65535: 65536");
        QTest::newRow("--rtu-over-tcp, a port and a baud rate")
            << QStringList{"--rtu-over-tcp", "1502", "9600"}
            << QByteArray("too many arguments: 9600");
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
                QString::fromUtf8(R"((?<![\w\\-])(%1%1[a-z]+(?:%1[a-z]+)*|%1[a-z])(?![a-z]))")
                    .arg(QRegularExpression::escape(dash)));
            QSet<QString> found;
            for (const auto& match : option.globalMatch(text)) {
                found.insert(QString(match.captured(1)).replace(dash, QStringLiteral("-")));
            }
            return found;
        };
        const QSet<QString> listed = options(usage, QStringLiteral("-"));
        QCOMPARE(listed,
                 (QSet<QString>{"-p", "--port", "-r", "--rtu", "--rtu-over-tcp", "-h", "--help"}));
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
