#pragma once
// The program's options: a link to open and a block to poll at start, so that
// a script (scripts/run.sh --demo) starts Korvane connected and polling, with
// or without the user's saved settings.
//
//   korvane [--no-settings] [--tcp HOST:PORT | --rtu-over-tcp HOST:PORT |
//            --rtu PORT [--baud N]] [--slave N] [--register N] [--qty N]
//            [--scan MS] [--timeout MS] [--command NAME] [--format NAME]
//            [--order NAME] [--connect | --poll] [--tab NAME]
//
// Each value is checked against what the window's control takes (its range,
// its entries), so that a start never polls another block than the one asked
// for: anything else ends the program with exit code 2 and a message that
// names the option and what it takes.

#include <QStringList>
#include <optional>

#include "ui/main_window.h"

namespace korvane {

struct CommandLine {
    StartRequest request;
    // What to say and the exit code when the program is not to start: help,
    // the version, or a mistake in the options.
    std::optional<QString> message;
    int exit_code = 0;
};

CommandLine parse_command_line(const QStringList& arguments);

// Help, the version or a mistake, where the user started the program: its
// terminal on Linux, a message box for a Windows program, which has none.
void tell_user(const QString& text, bool failure);

}  // namespace korvane
