#pragma once
// The fixed entries of the window's selectors, the ranges of its number
// fields and its tabs, by the texts they show: the window is built from them,
// and the command line checks a start against them before there is a window.
#include <QString>
#include <QStringList>

namespace korvane {

// The serial baud rates offered, slowest first.
QStringList baud_rates();
// The formats, in the selector's order ("Unsigned" first).
QStringList format_names();
// The word orders, in the selector's order ("ABCD" first).
QStringList order_names();
// The commands, in the selector's order: "Holding Registers (0x03)", ...
QStringList command_texts();

// What a number field takes, and what it holds at first.
struct NumberRange {
    int minimum;
    int maximum;
    int initial;
};
NumberRange tcp_port_range();
NumberRange slave_range();
NumberRange scan_range();     // ms
NumberRange timeout_range();  // ms
NumberRange register_range();
NumberRange qty_range();

enum class Tab { data, traffic_log, chart };
QString tab_title(Tab tab);
QStringList tab_titles();

}  // namespace korvane
