// The program's options: what each asks the window to do at start, and the
// mistakes it refuses before any window (or display) is there.
#include <QtTest>

#include "app/command_line.h"

using namespace korvane;

namespace {

// What a start request asks, in one line.
QString asked(const StartRequest& r) {
    QStringList parts;
    parts << (r.with_settings ? "settings" : "no settings");
    if (r.protocol)
        parts << *r.protocol;
    if (r.host)
        parts << "host " + *r.host;
    const std::pair<const char*, const std::optional<int>*> numbers[] = {
        {"port", &r.tcp_port},      {"baud", &r.baud}, {"slave", &r.slave},
        {"register", &r.reg_start}, {"qty", &r.qty},   {"scan", &r.scan}};
    for (const auto& [name, value] : numbers) {
        if (*value)
            parts << QString("%1 %2").arg(name).arg(**value);
    }
    if (r.format)
        parts << "format " + *r.format;
    if (r.connect)
        parts << "connect";
    if (r.poll)
        parts << "poll";
    if (r.tab)
        parts << "tab " + *r.tab;
    return parts.join(", ");
}

}  // namespace

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void options_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("asked");
        QTest::newRow("none") << QStringList{} << "settings";
        QTest::newRow("the demo's")
            << QStringList{"--no-settings", "--tcp",  "127.0.0.1:40123", "--register", "0",
                           "--qty",         "3",      "--format",        "Signed",     "--scan",
                           "200",           "--poll", "--tab",           "Chart"}
            << "no settings, Modbus TCP, host 127.0.0.1, port 40123, register 0, qty 3, scan 200, "
               "format Signed, poll, tab Chart";
        QTest::newRow("RTU over TCP, an IPv6 host")
            << QStringList{"--rtu-over-tcp", "[::1]:502", "--connect"}
            << "settings, Modbus RTU over TCP, host [::1], port 502, connect";
        QTest::newRow("RTU") << QStringList{"--rtu", "/dev/ttyUSB0", "--baud",
                                            "19200", "--slave",      "7"}
                             << "settings, Modbus RTU, host /dev/ttyUSB0, baud 19200, slave 7";
        // Qt's own options are left to Qt, with their values, in each form.
        QTest::newRow("Qt's options")
            << QStringList{"-platform", "offscreen",    "--tcp", "plc:502", "-style=fusion",
                           "-reverse",  "--stylesheet", "a.qss", "--poll"}
            << "settings, Modbus TCP, host plc, port 502, poll";
        // One dash does for ours too, as for Qt's; names in any case.
        QTest::newRow("one dash, any case")
            << QStringList{"-no-settings", "-tcp", "plc:502",     "-format",
                           "float32",      "-tab", "traffic log", "-poll"}
            << "no settings, Modbus TCP, host plc, port 502, format Float32, poll, tab Traffic Log";
    }
    void options() {
        QFETCH(QStringList, args);
        QFETCH(QString, asked);
        const CommandLine line = parse_command_line(QStringList{"korvane"} + args);
        QVERIFY2(!line.message, qPrintable(line.message.value_or("")));
        QCOMPARE(::asked(line.request), asked);
    }

    void refused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("says");
        QTest::newRow("no port") << QStringList{"--tcp", "plc.local"}
                                 << "korvane: --tcp takes HOST:PORT, not plc.local";
        QTest::newRow("port 70000")
            << QStringList{"--tcp", "plc:70000"} << "korvane: --tcp takes HOST:PORT, not plc:70000";
        QTest::newRow("two links") << QStringList{"--tcp", "a:1", "--rtu", "/dev/ttyS0"}
                                   << "korvane: --tcp, --rtu-over-tcp and --rtu exclude each other";
        QTest::newRow("no number")
            << QStringList{"--qty", "ten"} << "korvane: --qty takes a whole number, not ten";
        QTest::newRow("unknown option")
            << QStringList{"--frobnicate"} << "korvane: Unknown option 'frobnicate'.";
        QTest::newRow("an argument")
            << QStringList{"extra"} << "korvane: unexpected argument: extra";
        QTest::newRow("one letter") << QStringList{"-x"} << "korvane: Unknown option 'x'.";
        QTest::newRow("a mistyped option, one dash")
            << QStringList{"-pol"} << "korvane: Unknown option 'pol'.";
        QTest::newRow("a baud rate not offered")
            << QStringList{"--rtu", "/dev/ttyS0", "--baud", "4800"}
            << "korvane: --baud takes 9600, 19200, 38400, 57600 or 115200, not 4800";
        QTest::newRow("a format not known")
            << QStringList{"--format", "Float"}
            << "korvane: --format takes Unsigned, Signed, Binary, Int32, UInt32, Float32, Int64, "
               "UInt64, Float64 or ASCII, not Float";
        QTest::newRow("a tab not known")
            << QStringList{"--tab", "Graph"}
            << "korvane: --tab takes Data, Traffic Log or Chart, not Graph";
    }
    void refused() {
        QFETCH(QStringList, args);
        QFETCH(QString, says);
        const CommandLine line = parse_command_line(QStringList{"korvane"} + args);
        QVERIFY(line.message);
        QCOMPARE(line.exit_code, 2);
        QCOMPARE(line.message->split('\n').first(), says);
        QVERIFY(line.message->endsWith("Try 'korvane --help' for more information."));
    }

    void help_and_version() {
        const CommandLine help = parse_command_line({"korvane", "--help"});
        QVERIFY(help.message);
        QCOMPARE(help.exit_code, 0);
        QVERIFY(help.message->startsWith("Usage: korvane [options]"));
        for (const char* option :
             {"--no-settings", "--tcp", "--rtu-over-tcp", "--rtu", "--baud", "--slave",
              "--register", "--qty", "--scan", "--format", "--connect", "--poll", "--tab"})
            QVERIFY2(help.message->contains(option), option);
        const CommandLine version = parse_command_line({"korvane", "--version"});
        QCOMPARE(version.message.value_or(""), QString("korvane 1.0.0"));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
