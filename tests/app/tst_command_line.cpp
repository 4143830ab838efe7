// The program's options: what each asks the window to do at start, and the
// mistakes it refuses before any window (or display) is there; each number
// against the range of the window's own field, and a start request as the
// window's controls then show it.
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

#include "app/command_line.h"
#include "window_support.h"

using namespace korvane;

namespace {

// What a start request asks, in one line.
QString asked(const StartRequest& r) {
    // Parts are added in a fixed order, whatever order the arguments had: the demo's row gives
    // --format before --scan, yet its expected line has scan 200 before format Signed.
    QStringList parts;
    parts << (r.with_settings ? "settings" : "no settings");
    // An option that was not given adds nothing, so a row's expected line also proves that every
    // other option of the request stayed unset.
    if (r.protocol)
        parts << *r.protocol;
    if (r.host)
        parts << "host " + *r.host;
    // The table holds pointers into the request, so nothing is copied and r must outlive it, which
    // it does within this call. Its order is the order of the numbers in the line.
    const std::pair<const char*, const std::optional<int>*> numbers[] = {
        {"port", &r.tcp_port},      {"baud", &r.baud}, {"slave", &r.slave},
        {"register", &r.reg_start}, {"qty", &r.qty},   {"scan", &r.scan},
        {"timeout", &r.timeout}};
    for (const auto& [name, value] : numbers) {
        // *value is the optional itself, so this asks whether a number was given, not whether it
        // is nonzero: --register 0 still prints "register 0". The second star then reads the
        // number.
        if (*value)
            parts << QString("%1 %2").arg(name).arg(**value);
    }
    // Command, format, order and tab are printed as the request holds them, which lets the rows
    // check that a short or lower-case argument became the selector's own entry.
    if (r.command)
        parts << "command " + *r.command;
    if (r.format)
        parts << "format " + *r.format;
    if (r.order)
        parts << "order " + *r.order;
    // Connect and poll are reported apart, since neither implies the other in the request: the
    // demo's row gives only --poll and expects no "connect".
    if (r.connect)
        parts << "connect";
    if (r.poll)
        parts << "poll";
    if (r.tab)
        parts << "tab " + *r.tab;
    return parts.join(", ");
}

}  // namespace

// Checks the parser first by itself, with a table of accepted and a table of refused arguments,
// then against real windows: the ranges of their fields, and the controls after a start request.
// Qt Test runs a slot once for each row of the slot named like it with _data at the end, so the
// column names and types there must match the QFETCH lines.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test, so the empty port list is set before a test
    // builds a window.
    void initTestCase() { test::set_ports({}); }

    // Each row holds the arguments after the program's name and the line that asked() must make of
    // the parsed request.
    void options_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("asked");
        // Without arguments the settings are used and nothing else is asked: that is the default
        // every other row starts from.
        QTest::newRow("none") << QStringList{} << "settings";
        QTest::newRow("the demo's")
            << QStringList{"--no-settings", "--tcp",  "127.0.0.1:40123", "--register", "0",
                           "--qty",         "3",      "--format",        "Signed",     "--scan",
                           "200",           "--poll", "--tab",           "Chart"}
            << "no settings, Modbus TCP, host 127.0.0.1, port 40123, register 0, qty 3, scan 200, "
               "format Signed, poll, tab Chart";
        // An IPv6 address in brackets, which the host is without.
        QTest::newRow("RTU over TCP, an IPv6 host")
            << QStringList{"--rtu-over-tcp", "[::1]:502", "--connect"}
            << "settings, Modbus RTU over TCP, host ::1, port 502, connect";
        // The zone stays part of the host, percent sign included; only the brackets go, and the
        // port is what follows the colon after them.
        QTest::newRow("an IPv6 host with its zone")
            << QStringList{"--tcp", "[fe80::1%eth0]:1502"}
            << "settings, Modbus TCP, host fe80::1%eth0, port 1502";
        QTest::newRow("an IPv4 host") << QStringList{"--tcp", "192.168.1.10:502"}
                                      << "settings, Modbus TCP, host 192.168.1.10, port 502";
        // Each range's edges are taken.
        QTest::newRow("the lowest of each")
            << QStringList{"--tcp", "plc:1", "--slave", "1",  "--register", "0",
                           "--qty", "1",     "--scan",  "10", "--timeout",  "50"}
            << "settings, Modbus TCP, host plc, port 1, slave 1, register 0, qty 1, scan 10, "
               "timeout 50";
        // Register 65535 together with quantity 125 is accepted: each number is held against its
        // own range, not against their sum.
        QTest::newRow("the highest of each")
            << QStringList{"--tcp", "plc:65535", "--slave", "247",   "--register", "65535",
                           "--qty", "125",       "--scan",  "60000", "--timeout",  "60000"}
            << "settings, Modbus TCP, host plc, port 65535, slave 247, register 65535, qty 125, "
               "scan 60000, timeout 60000";
        // The sign is read as part of the number, and the request holds plain 8.
        QTest::newRow("a sign before a number") << QStringList{"--qty", "+8"} << "settings, qty 8";
        // The selectors' own entries; a command also by its name or its code.
        QTest::newRow("command, format and order")
            << QStringList{"--command", "Input Registers (0x04)", "--format", "Float32", "--order",
                           "CDAB"}
            << "settings, command Input Registers (0x04), format Float32, order CDAB";
        // The name alone is enough, and the request gets the full entry with its code, so that the
        // window can select it by its text.
        QTest::newRow("a command by its name, in any case")
            << QStringList{"--command", "coils"} << "settings, command Coils (0x01)";
        // The code is matched as it stands in the entry's parentheses. This is the one place where
        // a 0x form is taken; the number options refuse it.
        QTest::newRow("a command by its code")
            << QStringList{"--command", "0x02"} << "settings, command Discrete Inputs (0x02)";
        QTest::newRow("an order in any case")
            << QStringList{"--format", "Float64", "--order", "dcba"}
            << "settings, format Float64, order DCBA";
        // For a serial link the device's path goes into the host, and no port is set.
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
    // Runs once per row of options_data and expects a request without any message.
    void options() {
        QFETCH(QStringList, args);
        QFETCH(QString, asked);
        // The program's name goes first, as in argv, because the parser does not read the first
        // entry as an option.
        const CommandLine line = parse_command_line(QStringList{"korvane"} + args);
        // A message means that the parser has something to print instead of a start. When the
        // check passes there is none, so value_or gives the description an empty text rather than
        // reading an unset optional.
        QVERIFY2(!line.message, qPrintable(line.message.value_or("")));
        // The fetched variable hides the function of the same name; the leading :: reaches the
        // function.
        QCOMPARE(::asked(line.request), asked);
    }

    // Each row holds the arguments and the first line of the refusal, word for word. The hint that
    // follows it is the same for all and is checked in refused().
    void refused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("says");
        QTest::newRow("no port") << QStringList{"--tcp", "plc.local"}
                                 << "korvane: --tcp takes HOST:PORT, not plc.local";
        // A port that is a number but out of range gets the range in its message; an argument
        // without a host or a port gets only the HOST:PORT form, as in the row above.
        QTest::newRow("port 70000")
            << QStringList{"--tcp", "plc:70000"}
            << "korvane: --tcp takes HOST:PORT with a port from 1 to 65535, not plc:70000";
        QTest::newRow("port 0") << QStringList{"--rtu-over-tcp", "plc:0"}
                                << "korvane: --rtu-over-tcp takes HOST:PORT with a port from 1 to "
                                   "65535, not plc:0";
        // An empty port counts as missing, not as a port of 0, so no range is named.
        QTest::newRow("no port after the colon")
            << QStringList{"--tcp", "plc:"} << "korvane: --tcp takes HOST:PORT, not plc:";
        QTest::newRow("no host") << QStringList{"--tcp", ":502"}
                                 << "korvane: --tcp takes HOST:PORT, not :502";
        // An IPv6 address's colons are no port's: it goes in brackets.
        QTest::newRow("a bare IPv6 address")
            << QStringList{"--tcp", "::1"}
            << "korvane: --tcp takes an IPv6 address in brackets, as in [::1]:502, not ::1";
        // ::1:502 is a valid IPv6 address as a whole, so the last colon cannot tell a port from
        // the address's last group. It is refused rather than guessed at.
        QTest::newRow("a bare IPv6 address and a port")
            << QStringList{"--tcp", "::1:502"}
            << "korvane: --tcp takes an IPv6 address in brackets, as in [::1]:502, not ::1:502";
        // The colons inside the brackets are not taken for the one before the port.
        QTest::newRow("brackets without a port")
            << QStringList{"--tcp", "[::1]"} << "korvane: --tcp takes HOST:PORT, not [::1]";
        QTest::newRow("brackets without a colon")
            << QStringList{"--tcp", "[::1]502"} << "korvane: --tcp takes HOST:PORT, not [::1]502";
        QTest::newRow("empty brackets")
            << QStringList{"--tcp", "[]:502"} << "korvane: --tcp takes HOST:PORT, not []:502";
        QTest::newRow("an IPv6 port out of range")
            << QStringList{"--tcp", "[::1]:65536"}
            << "korvane: --tcp takes HOST:PORT with a port from 1 to 65535, not [::1]:65536";
        // Both arguments are valid by themselves, so the refusal comes from the pair alone. It
        // names all three link options, also the one not given.
        QTest::newRow("two links") << QStringList{"--tcp", "a:1", "--rtu", "/dev/ttyS0"}
                                   << "korvane: --tcp, --rtu-over-tcp and --rtu exclude each other";
        // Every number in its field's range, or the range is said.
        QTest::newRow("the start that polled another device")
            << QStringList{"--no-settings", "--tcp", "127.0.0.1:1", "--slave", "0", "--register",
                           "70000",         "--qty", "500",         "--scan",  "1", "--poll"}
            << "korvane: --slave takes 1 to 247, not 0";
        // Text that is no number gets the same message as a number out of range, with the argument
        // quoted as typed.
        QTest::newRow("no number")
            << QStringList{"--qty", "ten"} << "korvane: --qty takes 1 to 125, not ten";
        // The value is past 2147483647, the highest a 32-bit int holds. The message must quote the
        // typed digits, not a wrapped or clamped number.
        QTest::newRow("more than an int holds") << QStringList{"--qty", "99999999999"}
                                                << "korvane: --qty takes 1 to 125, not 99999999999";
        QTest::newRow("more than any integer holds")
            << QStringList{"--register", "-99999999999999999999999"}
            << "korvane: --register takes 0 to 65535, not -99999999999999999999999";
        // Cutting the fraction off would give 100, which is in range; the whole argument is
        // refused instead.
        QTest::newRow("a fraction")
            << QStringList{"--scan", "100.5"} << "korvane: --scan takes 10 to 60000, not 100.5";
        // Read as hexadecimal this would be 16 and in range, but these options take decimal digits
        // only.
        QTest::newRow("hexadecimal") << QStringList{"--register", "0x10"}
                                     << "korvane: --register takes 0 to 65535, not 0x10";
        QTest::newRow("nothing") << QStringList{"--slave", ""}
                                 << "korvane: --slave takes 1 to 247, not ";
        QTest::newRow("slave 248")
            << QStringList{"--slave", "248"} << "korvane: --slave takes 1 to 247, not 248";
        // The -1 after --register is read as its value although it begins with a dash, so the
        // message is about the range and not about an unknown option.
        QTest::newRow("register -1")
            << QStringList{"--register", "-1"} << "korvane: --register takes 0 to 65535, not -1";
        QTest::newRow("register 65536") << QStringList{"--register", "65536"}
                                        << "korvane: --register takes 0 to 65535, not 65536";
        QTest::newRow("qty 0") << QStringList{"--qty", "0"}
                               << "korvane: --qty takes 1 to 125, not 0";
        QTest::newRow("qty 126") << QStringList{"--qty", "126"}
                                 << "korvane: --qty takes 1 to 125, not 126";
        QTest::newRow("scan 9") << QStringList{"--scan", "9"}
                                << "korvane: --scan takes 10 to 60000, not 9";
        QTest::newRow("scan 60001")
            << QStringList{"--scan", "60001"} << "korvane: --scan takes 10 to 60000, not 60001";
        QTest::newRow("timeout 49")
            << QStringList{"--timeout", "49"} << "korvane: --timeout takes 50 to 60000, not 49";
        QTest::newRow("timeout 60001") << QStringList{"--timeout", "60001"}
                                       << "korvane: --timeout takes 50 to 60000, not 60001";
        // The baud rate is one of a list and not a range, so the message gives the list, both for
        // text and for a number that is not in it, such as 4800 below.
        QTest::newRow("a baud rate that is no number")
            << QStringList{"--baud", "fast"}
            << "korvane: --baud takes 9600, 19200, 38400, 57600 or 115200, not fast";
        // Three dashes are no option of ours, nor Qt's.
        QTest::newRow("three dashes")
            << QStringList{"---poll"}
            << "korvane: ---poll: an option begins with one dash or two, not 3";
        QTest::newRow("four dashes")
            << QStringList{"--tcp", "plc:502", "----no-settings"}
            << "korvane: ----no-settings: an option begins with one dash or two, not 4";
        QTest::newRow("three dashes before a Qt option")
            << QStringList{"---platform", "offscreen"}
            << "korvane: ---platform: an option begins with one dash or two, not 3";
        // The option is named without its dashes here, while the rows with three or four dashes
        // quote it as typed.
        QTest::newRow("unknown option")
            << QStringList{"--frobnicate"} << "korvane: Unknown option 'frobnicate'.";
        QTest::newRow("an argument")
            << QStringList{"extra"} << "korvane: unexpected argument: extra";
        QTest::newRow("one letter") << QStringList{"-x"} << "korvane: Unknown option 'x'.";
        // After one dash the letters are read as one whole name, not as three options p, o and l,
        // and a beginning of --poll does not stand for it.
        QTest::newRow("a mistyped option, one dash")
            << QStringList{"-pol"} << "korvane: Unknown option 'pol'.";
        QTest::newRow("a baud rate not offered")
            << QStringList{"--rtu", "/dev/ttyS0", "--baud", "4800"}
            << "korvane: --baud takes 9600, 19200, 38400, 57600 or 115200, not 4800";
        // Float begins both Float32 and Float64. No shortened entry is taken, so neither is
        // picked.
        QTest::newRow("a format not known")
            << QStringList{"--format", "Float"}
            << "korvane: --format takes Unsigned, Signed, Binary, Int32, UInt32, Float32, Int64, "
               "UInt64, Float64 or ASCII, not Float";
        QTest::newRow("a tab not known")
            << QStringList{"--tab", "Graph"}
            << "korvane: --tab takes Data, Traffic Log or Chart, not Graph";
        // The word is part of two entries, Holding Registers and Input Registers; only a whole
        // name, code or entry selects a command.
        QTest::newRow("a command not known")
            << QStringList{"--command", "Registers"}
            << "korvane: --command takes Holding Registers (0x03), Input Registers (0x04), Coils "
               "(0x01) or Discrete Inputs (0x02), not Registers";
        QTest::newRow("a command's code not offered")
            << QStringList{"--command", "0x05"}
            << "korvane: --command takes Holding Registers (0x03), Input Registers (0x04), Coils "
               "(0x01) or Discrete Inputs (0x02), not 0x05";
        QTest::newRow("an order not known")
            << QStringList{"--order", "ABDC"}
            << "korvane: --order takes ABCD, CDAB, BADC or DCBA, not ABDC";
    }
    // Runs once per row of refused_data. The request is not looked at, since a refused command
    // line starts nothing.
    void refused() {
        QFETCH(QStringList, args);
        QFETCH(QString, says);
        const CommandLine line = parse_command_line(QStringList{"korvane"} + args);
        QVERIFY(line.message);
        // 2 marks a mistake in the arguments; help, which also comes as a message, has 0.
        QCOMPARE(line.exit_code, 2);
        // Only the first line differs from row to row, so it is compared alone and the closing
        // hint separately.
        QCOMPARE(line.message->split('\n').first(), says);
        QVERIFY(line.message->endsWith("Try 'korvane --help' for more information."));
    }

    // Help comes back through the same message field as a refusal, so a set message alone does not
    // mean a mistake: the exit code tells them apart.
    void help_and_version() {
        const CommandLine help = parse_command_line({"korvane", "--help"});
        QVERIFY(help.message);
        QCOMPARE(help.exit_code, 0);
        QVERIFY(help.message->startsWith("Usage: korvane [options]"));
        for (const char* option :
             {"--no-settings", "--tcp", "--rtu-over-tcp", "--rtu", "--baud", "--slave",
              "--register", "--qty", "--scan", "--timeout", "--command", "--format", "--order",
              "--connect", "--poll", "--tab"})
            QVERIFY2(help.message->contains(option), option);
        // Each number's range, as the refusal says it.
        for (const char* range :
             {"1 to 247", "0 to 65535", "1 to 125", "10 to 60000", "50 to 60000"})
            QVERIFY2(help.message->contains(range), range);
        // The version is the whole message, so it is compared in full; value_or turns a missing
        // message into a failed comparison.
        const CommandLine version = parse_command_line({"korvane", "--version"});
        QCOMPARE(version.message.value_or(""), QString("korvane 1.0.0"));
    }

    // The command line takes what the window's own field takes: its lowest
    // and its highest, and refuses one past either with that range.
    void ranges_are_the_windows_data() {
        // Pairs each number option with the name by which test::control finds its spin box.
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("field");
        QTest::newRow("--slave") << "--slave"
                                 << "spin_slave";
        QTest::newRow("--register") << "--register"
                                    << "spin_reg_start";
        QTest::newRow("--qty") << "--qty"
                               << "spin_qty";
        QTest::newRow("--scan") << "--scan"
                                << "spin_scan";
        QTest::newRow("--timeout") << "--timeout"
                                   << "spin_timeout";
    }
    // Reads the limits from the live field instead of repeating them, so a range changed in the
    // window but not in the parser, or the other way round, fails here.
    void ranges_are_the_windows() {
        QFETCH(QString, option);
        QFETCH(QString, field);
        // false builds the window without settings, the same argument that with_settings supplies
        // in through_the_window().
        ModbusMasterApp window(false);
        const QSpinBox* spin = test::control<QSpinBox>(window, qPrintable(field));
        for (const int edge : {spin->minimum(), spin->maximum()}) {
            const CommandLine line = parse_command_line({"korvane", option, QString::number(edge)});
            QVERIFY2(!line.message, qPrintable(line.message.value_or("")));
        }
        // One step past either end: for --slave, whose range is 1 to 247, that is 0 and 248.
        for (const int past : {spin->minimum() - 1, spin->maximum() + 1}) {
            const CommandLine line = parse_command_line({"korvane", option, QString::number(past)});
            QCOMPARE(line.exit_code, 2);
            // The expected text takes its limits from the field too, so the message must name the
            // window's range and not merely refuse the number.
            QCOMPARE(line.message.value_or("").split('\n').first(),
                     QString("korvane: %1 takes %2 to %3, not %4")
                         .arg(option)
                         .arg(spin->minimum())
                         .arg(spin->maximum())
                         .arg(past));
        }
    }

    // A start request as the window's controls show it, each one as given.
    void through_the_window() {
        // Mixes edge values with spellings that need work on the way: an address in brackets, and
        // a command, an order and a tab in lower case.
        const CommandLine line =
            parse_command_line({"korvane", "--no-settings", "--tcp",     "[::1]:1502", "--slave",
                                "247",     "--register",    "65535",     "--qty",      "1",
                                "--scan",  "60000",         "--timeout", "50",         "--command",
                                "coils",   "--format",      "Float32",   "--order",    "badc",
                                "--tab",   "chart"});
        QVERIFY2(!line.message, qPrintable(line.message.value_or("")));
        // Whether settings are used is a constructor argument, so the command line has to be
        // parsed before the window exists; start_with() then applies the rest of the request.
        ModbusMasterApp window(line.request.with_settings);
        window.start_with(line.request);
        const test::Controls ui = test::ui(window);
        // From here each control must show its own option's value, which also catches two options
        // that were swapped on the way to the window.
        QCOMPARE(ui.combo_protocol->currentText(), QString("Modbus TCP"));
        QCOMPARE(ui.line_ip->text(), QString("::1"));
        QCOMPARE(ui.spin_tcp_port->value(), 1502);
        QCOMPARE(ui.spin_slave->value(), 247);
        QCOMPARE(ui.spin_reg_start->value(), 65535);
        QCOMPARE(ui.spin_qty->value(), 1);
        QCOMPARE(ui.spin_scan->value(), 60000);
        QCOMPARE(ui.spin_timeout->value(), 50);
        // The selector shows its full entry for the typed "coils". The format and the order below
        // stay as given, although this command reads single bits.
        QCOMPARE(ui.combo_command->currentText(), QString("Coils (0x01)"));
        QCOMPARE(ui.combo_format->currentText(), QString("Float32"));
        QCOMPARE(ui.combo_order->currentText(), QString("BADC"));
        // Compares the tab's title and not its index, so the order of the tabs may change without
        // breaking this.
        QCOMPARE(ui.tabs->tabText(ui.tabs->currentIndex()), QString("Chart"));
    }
};

// Makes the main function with the application object that the widgets need. The .moc include has
// to follow, because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestCommandLine)
#include "tst_command_line.moc"
