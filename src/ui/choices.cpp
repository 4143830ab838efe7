/*
 * Supplies the texts and limits that the selectors, number fields and tabs offer. Formats, word
 * orders and commands are read from tables defined elsewhere and keep those tables' order, while
 * baud rates, ranges and tab titles are written out here. Each call builds its result anew, and no
 * state is kept.
 */
#include "ui/choices.h"

#include "link/command.h"
#include "values/value_format.h"

namespace korvane {
namespace {

// A string_view need not end in a zero byte, so the length goes along with the pointer.
QString text_of(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QStringList baud_rates() {
    return {QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
            QStringLiteral("57600"), QStringLiteral("115200")};
}

QStringList format_names() {
    QStringList names;
    for (const values::Format format : values::all_formats) {
        names << text_of(values::name_of(format));
    }
    return names;
}

QStringList order_names() {
    QStringList names;
    for (const values::WordOrder order : values::all_orders) {
        names << text_of(values::name_of(order));
    }
    return names;
}

QStringList command_texts() {
    QStringList texts;
    for (const Command& command : commands) {
        texts << text_of(command.selector_text);
    }
    return texts;
}

// In NumberRange's order: minimum, maximum, initial. 502 is the standard Modbus TCP port.
NumberRange tcp_port_range() {
    return {1, 65535, 502};
}

NumberRange slave_range() {
    return {1, 247, 1};
}

NumberRange scan_range() {
    return {10, 60000, 1000};
}

NumberRange timeout_range() {
    return {50, 60000, 1000};
}

NumberRange register_range() {
    return {0, 65535, 0};
}

// A read takes at most 125 registers (Modbus Application Protocol 6.3); the
// window asks no more bits than that either.
NumberRange qty_range() {
    return {1, 125, 10};
}

QString tab_title(Tab tab) {
    switch (tab) {
        case Tab::data:
            return QStringLiteral("Data");
        case Tab::traffic_log:
            return QStringLiteral("Traffic Log");
        case Tab::chart:
            return QStringLiteral("Chart");
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

// Listed by hand: a new Tab has to be added here as well as in tab_title().
QStringList tab_titles() {
    return {tab_title(Tab::data), tab_title(Tab::traffic_log), tab_title(Tab::chart)};
}

}  // namespace korvane
