/*
 * Turns the argument list into a CommandLine, stopping at the first mistake. Qt's own options are
 * dropped first, QCommandLineParser sorts the rest, and then the given options are checked group
 * by group and written into the StartRequest. Help, the version and refusals set the message
 * instead, and a refusal alone sets exit code 2. The help text and the check of a number call the
 * same range function, so the two agree. An option that is not given leaves its field of the
 * request untouched.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <climits>

#include "ui/choices.h"
#include "ui/protocol.h"

namespace korvane {
namespace {

// A whole number written in decimal: its value, saturated where it is more
// than a qlonglong holds (it is out of every range then); none for any other
// text.
std::optional<qlonglong> whole_number(const QString& text) {
    // The pattern is needed because toLongLong alone also accepts surrounding spaces. " 5" and an
    // empty text give none, "+5" and "007" give 5 and 7.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(text).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    // After the pattern only an overflow can fail here, and the sign tells which end was passed.
    // So "host:99999999999999999999" is answered with the port range, not as a text without a
    // port.
    if (!ok) {
        return text.startsWith(QLatin1Char('-')) ? LLONG_MIN : LLONG_MAX;
    }
    return value;
}

// Both ends belong to the range. Callers narrow to int only after this test on the full qlonglong,
// so 4294967297 is refused and cannot wrap to 1.
bool within(qlonglong value, const NumberRange& range) {
    return value >= range.minimum && value <= range.maximum;
}

QString range_text(const NumberRange& range) {
    return QStringLiteral("%1 to %2").arg(range.minimum).arg(range.maximum);
}

// An empty refusal means that host and port are both usable. On a refusal host may already be
// filled while port is still 0, so refusal has to be tested first.
struct HostPort {
    QString host;
    int port = 0;
    QString refusal;  // what the option takes, where the text is not one
};

// "host:port", or "[address]:port" for an IPv6 address, whose own colons
// would otherwise be taken for the port's.
HostPort split_host_port(const QString& text) {
    HostPort result;
    QString port_text;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        // mid() past the end gives an empty string, so "[::1]" without a port is refused here as
        // well. For "[::1]:502" the bracket closes at 4, the host is the 3 characters from 1,
        // "::1", and the port text starts at 6.
        if (close < 0 || text.mid(close + 1, 1) != QStringLiteral(":")) {
            result.refusal = QStringLiteral("HOST:PORT");
            return result;
        }
        result.host = text.mid(1, close - 1);
        port_text = text.mid(close + 2);
    } else if (text.count(QLatin1Char(':')) > 1) {
        // Without brackets nothing tells the port from the address: "::1:502" could be an address
        // as a whole. It is refused rather than split at a guess.
        result.refusal = QStringLiteral("an IPv6 address in brackets, as in [::1]:502");
        return result;
    } else {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            result.refusal = QStringLiteral("HOST:PORT");
            return result;
        }
        result.host = text.left(colon);
        port_text = text.mid(colon + 1);
    }
    const std::optional<qlonglong> port = whole_number(port_text);
    // ":502" and "host:" get through the splitting above with an empty half and are caught here.
    // The test for a missing number must also come before *port is read below.
    if (result.host.isEmpty() || !port) {
        result.refusal = QStringLiteral("HOST:PORT");
    } else if (!within(*port, tcp_port_range())) {
        result.refusal =
            QStringLiteral("HOST:PORT with a port from %1").arg(range_text(tcp_port_range()));
    } else {
        result.port = static_cast<int>(*port);
    }
    return result;
}

// The selector's entry that `given` names, in any case: its whole text, or
// for a command also its name or its code ("Coils", "0x01").
std::optional<QString> entry_named(const QStringList& entries, const QString& given) {
    for (const QString& entry : entries) {
        QStringList names{entry};
        // "Coils (0x01)" adds the names "Coils" and "0x01". An entry without a code in brackets at
        // its end can be given by its whole text alone.
        static const QRegularExpression coded(QStringLiteral("^(.*) \\((0x[0-9A-Fa-f]+)\\)$"));
        if (const QRegularExpressionMatch match = coded.match(entry); match.hasMatch()) {
            names << match.captured(1) << match.captured(2);
        }
        for (const QString& name : names) {
            if (name.compare(given, Qt::CaseInsensitive) == 0) {
                // The entry itself is returned, not the user's spelling, so the request holds the
                // very text of the selector. If two entries share a name, the earlier one wins.
                return entry;
            }
        }
    }
    return std::nullopt;
}

// Qt's own options, which Qt takes when the application starts, after this
// parse: with a value (-platform offscreen, -style=fusion) or without.
// Qt takes them with one dash or two.
const QStringList qt_options_with_value{
    "platform",     "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon",  "qwindowtitle",       "session",       "style",  "stylesheet",
    "display",      "geometry",           "title",         "icon",   "name",
    "qmljsdebugger"};
const QStringList qt_flags{"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

// Keeps the order of the words that stay: "korvane -platform offscreen --poll" becomes "korvane
// --poll". Without this step the parser would refuse Qt's options as unknown.
QStringList without_qt_options(const QStringList& arguments) {
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        QString name = word;
        while (name.startsWith(QLatin1Char('-'))) {
            name.remove(0, 1);
        }
        // The name is cut at the first '=', so "-style=fusion" is looked up as "style".
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        const QString bare = equals < 0 ? name : name.left(equals);
        // Three kinds of word stay whatever they are called: the program's name, which the parser
        // expects first, words without a dash, and words with three dashes or more, which
        // parse_command_line refuses itself.
        if (i == 0 || !word.startsWith(QLatin1Char('-')) || word.startsWith(QLatin1String("---"))) {
            kept << word;
        } else if (qt_flags.contains(bare) && equals < 0) {
            // A flag is dropped only when bare. "--sync=1" is kept and so reaches the parser,
            // which does not know it.
            continue;
        } else if (qt_options_with_value.contains(bare)) {
            // Without '=' the next word is the value and is skipped whatever it looks like. If the
            // option is the last word, i moves past the end and the loop stops.
            if (equals < 0) {
                ++i;  // its value
            }
        } else {
            kept << word;
        }
    }
    return kept;
}

// "a, b or c".
QString one_of(const QStringList& names) {
    // An empty list gives an empty text and a single name stands alone. The return below needs at
    // least two names, as last() must not be called on an empty list.
    if (names.size() < 2) {
        return names.join(QString());
    }
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") +
           names.last();
}

// Starts from a fresh CommandLine, so nothing that was parsed before the mistake reaches the
// caller.
CommandLine refused(const QString& why) {
    CommandLine line;
    line.message =
        QStringLiteral("korvane: %1\nTry 'korvane --help' for more information.").arg(why);
    line.exit_code = 2;
    return line;
}

// "--baud takes 9600, ... or 115200, not 4800".
CommandLine refused_value(const QCommandLineOption& option, const QString& takes,
                          const QString& given) {
    // All three texts go into one arg() call, which replaces them in a single pass. In a chain of
    // calls, a "%1" typed by the user would be taken for a place to fill.
    return refused(
        QStringLiteral("--%1 takes %2, not %3").arg(option.names().first(), takes, given));
}

}  // namespace

// The order of the checks decides which answer wins. "--help --baud 1" shows the help, since
// values are checked later, but "--help --nosuch" is refused, since the parse fails first.
CommandLine parse_command_line(const QStringList& arguments) {
    const QStringList words = without_qt_options(arguments);
    // Qt's parser reads "---poll" as the option "-poll", and its answer would
    // name that one.
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString& word = words[i];
        if (word.startsWith(QLatin1String("---"))) {
            qsizetype dashes = 0;
            // The bound on size matters for a word of dashes alone: "----" counts 4 and stops at
            // its end.
            while (dashes < word.size() && word[dashes] == QLatin1Char('-')) {
                ++dashes;
            }
            return refused(QStringLiteral("%1: an option begins with one dash or two, not %2")
                               .arg(word)
                               .arg(dashes));
        }
    }
    QCommandLineParser parser;
    // -poll is --poll, as Qt's own options take one dash or two.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Korvane, a Modbus master: polls a slave's registers and bits into a table "
                       "and a chart, writes on demand, and logs every frame."));
    const QCommandLineOption help(QStringList{"h", "help"}, QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version."));
    const QCommandLineOption no_settings(
        QStringLiteral("no-settings"),
        QStringLiteral("Neither load the saved settings nor save them at the end."));
    const QCommandLineOption tcp(QStringLiteral("tcp"), QStringLiteral("Modbus TCP to HOST:PORT."),
                                 QStringLiteral("HOST:PORT"));
    const QCommandLineOption rtu_over_tcp(QStringLiteral("rtu-over-tcp"),
                                          QStringLiteral("Modbus RTU over TCP to HOST:PORT."),
                                          QStringLiteral("HOST:PORT"));
    const QCommandLineOption rtu(QStringLiteral("rtu"),
                                 QStringLiteral("Modbus RTU on the serial port PORT."),
                                 QStringLiteral("PORT"));
    const QCommandLineOption baud(
        QStringLiteral("baud"),
        QStringLiteral("The baud rate: %1.").arg(baud_rates().join(QStringLiteral(", "))),
        QStringLiteral("N"));
    const QCommandLineOption slave(
        QStringLiteral("slave"), QStringLiteral("The Slave ID, %1.").arg(range_text(slave_range())),
        QStringLiteral("N"));
    const QCommandLineOption reg(
        QStringLiteral("register"),
        QStringLiteral("The first address to read, %1.").arg(range_text(register_range())),
        QStringLiteral("N"));
    const QCommandLineOption qty(
        QStringLiteral("qty"),
        QStringLiteral("How many registers or bits to read, %1.").arg(range_text(qty_range())),
        QStringLiteral("N"));
    const QCommandLineOption scan(
        QStringLiteral("scan"),
        QStringLiteral("The poll interval in milliseconds, %1.").arg(range_text(scan_range())),
        QStringLiteral("MS"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral("How long a request waits for its answer, in milliseconds, %1.")
            .arg(range_text(timeout_range())),
        QStringLiteral("MS"));
    const QCommandLineOption command(
        QStringLiteral("command"),
        QStringLiteral("What to read: %1 (the name alone, or the code, does as well).")
            .arg(one_of(command_texts())),
        QStringLiteral("NAME"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("The format: %1.").arg(one_of(format_names())),
                                    QStringLiteral("NAME"));
    const QCommandLineOption order(
        QStringLiteral("order"),
        QStringLiteral("The word order of a wide value: %1.").arg(one_of(order_names())),
        QStringLiteral("NAME"));
    const QCommandLineOption connect(QStringLiteral("connect"),
                                     QStringLiteral("Connect at start."));
    const QCommandLineOption poll(QStringLiteral("poll"),
                                  QStringLiteral("Connect and start polling at start."));
    const QCommandLineOption tab(QStringLiteral("tab"),
                                 QStringLiteral("The tab shown first: Data, Chart or Traffic Log."),
                                 QStringLiteral("NAME"));
    parser.addOptions({help, version, no_settings, tcp, rtu_over_tcp, rtu, baud, slave, reg, qty,
                       scan, timeout, command, format, order, connect, poll, tab});
    // parse() reports a mistake through its return value, where process() would show it and end
    // the program itself. This way the caller decides how the message is shown.
    if (!parser.parse(words)) {
        return refused(parser.errorText());
    }
    // No option takes more than one value, so in "--baud 9600 19200" the second number ends up
    // here and is refused.
    if (!parser.positionalArguments().isEmpty()) {
        return refused(
            QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first()));
    }
    CommandLine line;
    if (parser.isSet(help)) {
        // Parsed before there is an application object to name the program.
        QStringList text = parser.helpText().trimmed().split(QLatin1Char('\n'));
        // The first line of the help text is Qt's usage line, replaced here as a whole. split()
        // returns at least one element, so first() is valid.
        text.first() = QStringLiteral("Usage: korvane [options]");
        line.message = text.join(QLatin1Char('\n'));
        return line;
    }
    if (parser.isSet(version)) {
        line.message = QStringLiteral("korvane 1.0.0");
        return line;
    }
    // A reference into line: what is written through it is returned with line at the end, while a
    // refusal on the way returns another object.
    StartRequest& request = line.request;
    request.with_settings = !parser.isSet(no_settings);
    // Counts the kinds of link, not the words: "--tcp a:1 --tcp b:2" is one link, and value()
    // gives the last, b:2. Two kinds overwrite each other's fields below, which does no harm
    // because links > 1 is refused before the request is returned.
    int links = 0;
    for (const auto& [option, protocol] :
         {std::pair{&tcp, Protocol::tcp}, std::pair{&rtu_over_tcp, Protocol::rtu_over_tcp}}) {
        if (parser.isSet(*option)) {
            const HostPort peer = split_host_port(parser.value(*option));
            if (!peer.refusal.isEmpty()) {
                return refused_value(*option, peer.refusal, parser.value(*option));
            }
            request.protocol = protocol_name(protocol);
            request.host = peer.host;
            request.tcp_port = peer.port;
            ++links;
        }
    }
    if (parser.isSet(rtu)) {
        request.protocol = protocol_name(Protocol::rtu);
        // The serial port's name goes into host, the same field that holds the peer's address for
        // the two TCP links.
        request.host = parser.value(rtu);
        ++links;
    }
    if (links > 1) {
        return refused(QStringLiteral("--tcp, --rtu-over-tcp and --rtu exclude each other"));
    }
    if (parser.isSet(baud)) {
        const QString given = parser.value(baud);
        const std::optional<qlonglong> rate = whole_number(given);
        // The number is written out again before the lookup, so "+9600" and "09600" both match
        // "9600". A rate must be one of the list; lying between two of them is not enough.
        if (!rate || !baud_rates().contains(QString::number(*rate))) {
            return refused_value(baud, one_of(baud_rates()), given);
        }
        request.baud = static_cast<int>(*rate);
    }
    // Each number in its field's range, as the window would take it.
    const struct {
        // One row for each numeric option, with a pointer to the field it fills in line.request. A
        // new option needs a row here and a place in addOptions() above, or isSet() will not know
        // it.
        const QCommandLineOption* option;
        NumberRange range;
        std::optional<int>* value;
    } numbers[] = {{&slave, slave_range(), &request.slave},
                   {&reg, register_range(), &request.reg_start},
                   {&qty, qty_range(), &request.qty},
                   {&scan, scan_range(), &request.scan},
                   {&timeout, timeout_range(), &request.timeout}};
    for (const auto& [option, range, value] : numbers) {
        if (!parser.isSet(*option)) {
            continue;
        }
        const QString given = parser.value(*option);
        const std::optional<qlonglong> number = whole_number(given);
        // The test for a missing number comes first, since *number may be read only when there is
        // one. Once in range, the value is narrowed to int.
        if (!number || !within(*number, range)) {
            return refused_value(*option, range_text(range), given);
        }
        *value = static_cast<int>(*number);
    }
    // The window's own entries, in any case.
    const std::pair<const QCommandLineOption*, std::pair<QStringList, std::optional<QString>*>>
        named[] = {{&command, {command_texts(), &request.command}},
                   {&format, {format_names(), &request.format}},
                   {&order, {order_names(), &request.order}},
                   {&tab, {tab_titles(), &request.tab}}};
    for (const auto& [option, entries_and_value] : named) {
        if (!parser.isSet(*option)) {
            continue;
        }
        const auto& [entries, value] = entries_and_value;
        const QString given = parser.value(*option);
        // What is stored is the entry as the window writes it, so "--order" or "--tab" in lower
        // case still gives the exact text.
        const std::optional<QString> entry = entry_named(entries, given);
        if (!entry) {
            return refused_value(*option, one_of(entries), given);
        }
        *value = *entry;
    }
    // The two flags are passed on as given: --poll alone leaves connect false, so the reader of
    // the request has to take poll as asking for the connection too.
    request.connect = parser.isSet(connect);
    request.poll = parser.isSet(poll);
    return line;
}

}  // namespace korvane
