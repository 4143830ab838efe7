// The command line's answers on Linux: to the terminal the program was started from.
#include <cstdio>

#include "app/command_line.h"

namespace korvane {

void tell_user(const QString& text, bool failure) {
    std::fputs(qPrintable(text + QLatin1Char('\n')), failure ? stderr : stdout);
}

}  // namespace korvane
