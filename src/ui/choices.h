#pragma once
// The fixed entries of the window's selectors and its tabs, by the texts they
// show: the window is built from them, and the command line checks a start
// against them before there is a window.
#include <QString>
#include <QStringList>

namespace korvane {

// The serial baud rates offered, slowest first.
QStringList baud_rates();
// The formats, in the selector's order ("Unsigned" first).
QStringList format_names();

enum class Tab { data, traffic_log, chart };
QString tab_title(Tab tab);
QStringList tab_titles();

}  // namespace korvane
