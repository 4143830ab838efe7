#include "app/command_line.h"

#include <QCommandLineParser>
#include <algorithm>

#include "ui/choices.h"
#include "ui/protocol.h"

namespace korvane {
namespace {

// "host:port", "[::1]:502": the host and the port after the last colon.
bool split_host_port(const QString& text, QString& host, int& port) {
    const int colon = text.lastIndexOf(':');
    if (colon <= 0) {
        return false;
    }
    bool ok = false;
    port = text.mid(colon + 1).toInt(&ok);
    host = text.left(colon);
    return ok && port >= 1 && port <= 65535 && !host.isEmpty();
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

QStringList without_qt_options(const QStringList& arguments) {
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        QString name = word;
        while (name.startsWith(QLatin1Char('-'))) {
            name.remove(0, 1);
        }
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        const QString bare = equals < 0 ? name : name.left(equals);
        if (i == 0 || !word.startsWith(QLatin1Char('-')) || word.startsWith(QLatin1String("---"))) {
            kept << word;
        } else if (qt_flags.contains(bare) && equals < 0) {
            continue;
        } else if (qt_options_with_value.contains(bare)) {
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
    if (names.size() < 2) {
        return names.join(QString());
    }
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") +
           names.last();
}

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
    return refused(
        QStringLiteral("--%1 takes %2, not %3").arg(option.names().first(), takes, given));
}

}  // namespace

CommandLine parse_command_line(const QStringList& arguments) {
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
    const QCommandLineOption baud(QStringLiteral("baud"), QStringLiteral("The baud rate."),
                                  QStringLiteral("N"));
    const QCommandLineOption slave(QStringLiteral("slave"), QStringLiteral("The Slave ID."),
                                   QStringLiteral("N"));
    const QCommandLineOption reg(QStringLiteral("register"),
                                 QStringLiteral("The first address to read."), QStringLiteral("N"));
    const QCommandLineOption qty(QStringLiteral("qty"),
                                 QStringLiteral("How many registers or bits to read."),
                                 QStringLiteral("N"));
    const QCommandLineOption scan(QStringLiteral("scan"),
                                  QStringLiteral("The poll interval in milliseconds."),
                                  QStringLiteral("MS"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("The format: Unsigned, Signed, Float32, ..."),
                                    QStringLiteral("NAME"));
    const QCommandLineOption connect(QStringLiteral("connect"),
                                     QStringLiteral("Connect at start."));
    const QCommandLineOption poll(QStringLiteral("poll"),
                                  QStringLiteral("Connect and start polling at start."));
    const QCommandLineOption tab(QStringLiteral("tab"),
                                 QStringLiteral("The tab shown first: Data, Chart or Traffic Log."),
                                 QStringLiteral("NAME"));
    parser.addOptions({help, version, no_settings, tcp, rtu_over_tcp, rtu, baud, slave, reg, qty,
                       scan, format, connect, poll, tab});
    if (!parser.parse(without_qt_options(arguments))) {
        return refused(parser.errorText());
    }
    if (!parser.positionalArguments().isEmpty()) {
        return refused(
            QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first()));
    }
    CommandLine line;
    if (parser.isSet(help)) {
        // Parsed before there is an application object to name the program.
        QStringList text = parser.helpText().trimmed().split(QLatin1Char('\n'));
        text.first() = QStringLiteral("Usage: korvane [options]");
        line.message = text.join(QLatin1Char('\n'));
        return line;
    }
    if (parser.isSet(version)) {
        line.message = QStringLiteral("korvane 1.0.0");
        return line;
    }
    StartRequest& request = line.request;
    request.with_settings = !parser.isSet(no_settings);
    int links = 0;
    for (const auto& [option, protocol] :
         {std::pair{&tcp, Protocol::tcp}, std::pair{&rtu_over_tcp, Protocol::rtu_over_tcp}}) {
        if (parser.isSet(*option)) {
            QString host;
            int port = 0;
            if (!split_host_port(parser.value(*option), host, port)) {
                return refused_value(*option, QStringLiteral("HOST:PORT"), parser.value(*option));
            }
            request.protocol = protocol_name(protocol);
            request.host = host;
            request.tcp_port = port;
            ++links;
        }
    }
    if (parser.isSet(rtu)) {
        request.protocol = protocol_name(Protocol::rtu);
        request.host = parser.value(rtu);
        ++links;
    }
    if (links > 1) {
        return refused(QStringLiteral("--tcp, --rtu-over-tcp and --rtu exclude each other"));
    }
    const std::pair<const QCommandLineOption*, std::optional<int>*> numbers[] = {
        {&baud, &request.baud},
        {&slave, &request.slave},
        {&reg, &request.reg_start},
        {&qty, &request.qty},
        {&scan, &request.scan}};
    for (const auto& [option, value] : numbers) {
        if (parser.isSet(*option)) {
            bool ok = false;
            *value = parser.value(*option).toInt(&ok);
            if (!ok) {
                return refused_value(*option, QStringLiteral("a whole number"),
                                     parser.value(*option));
            }
        }
    }
    if (request.baud && !baud_rates().contains(QString::number(*request.baud))) {
        return refused_value(baud, one_of(baud_rates()), QString::number(*request.baud));
    }
    // The window's own names, in any case.
    const std::pair<const QCommandLineOption*, QStringList> named[] = {{&format, format_names()},
                                                                       {&tab, tab_titles()}};
    for (const auto& [option, names] : named) {
        if (!parser.isSet(*option)) {
            continue;
        }
        const QString given = parser.value(*option);
        const auto found = std::find_if(names.begin(), names.end(), [&given](const QString& name) {
            return name.compare(given, Qt::CaseInsensitive) == 0;
        });
        if (found == names.end()) {
            return refused_value(*option, one_of(names), given);
        }
        (option == &format ? request.format : request.tab) = *found;
    }
    request.connect = parser.isSet(connect);
    request.poll = parser.isSet(poll);
    return line;
}

}  // namespace korvane
