#include "app/application.h"

#include <QApplication>

#include "app/command_line.h"
#include "app/font_engine.h"
#include "app/instance_guard.h"
#include "app/termination.h"
#include "ui/main_window.h"

namespace korvane {

int run_application(int& argc, char** argv, const std::function<void(ModbusMasterApp&)>& after_show,
                    const char* single_instance_key) {
    ignore_broken_pipes();
    // Help and a mistake in the options need no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const CommandLine line = parse_command_line(arguments);
    if (line.message) {
        tell_user(*line.message, line.exit_code != 0);
        return line.exit_code;
    }
    choose_font_engine(argc, argv);
    QApplication app(argc, argv);
    // The warning box of the guard must not end the program when it closes.
    app.setQuitOnLastWindowClosed(false);
    const auto segment = claim_single_instance(
        QString::fromLatin1(single_instance_key ? single_instance_key : instance_key));
    if (!segment) {
        return 0;
    }
    app.setQuitOnLastWindowClosed(true);

    ModbusMasterApp window(line.request.with_settings);
    // The system's request to end (a logout, kill, Ctrl+C) is a close of the
    // window, dialogs and all: the settings are saved, and where they cannot
    // be, the terminal is told, as nobody may be at the screen to answer a box.
    const TerminationWatch termination([&window] {
        window.set_settings_failure_report(
            [](const QString& text) { tell_user(QStringLiteral("korvane: ") + text, true); });
        QApplication::closeAllWindows();
        QApplication::quit();
    });
    window.show();
    window.start_with(line.request);
    if (after_show) {
        after_show(window);
    }
    return app.exec();
}

}  // namespace korvane
