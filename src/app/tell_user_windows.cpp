// The command line's answers on Windows: a GUI program has no console to
// print to, so a message box says them.
#include <QApplication>
#include <QMessageBox>

#include "app/command_line.h"

namespace korvane {

void tell_user(const QString& text, bool failure) {
    // Said before the program's own application object is made.
    int argc = 1;
    char name[] = "korvane";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    if (failure) {
        QMessageBox::warning(nullptr, QStringLiteral("Korvane"), text);
    } else {
        QMessageBox::information(nullptr, QStringLiteral("Korvane"), text);
    }
}

}  // namespace korvane
