#include "app/application.h"

#include <QApplication>

#include "app/font_engine.h"
#include "app/instance_guard.h"
#include "ui/main_window.h"

namespace korvane {

int run_application(int& argc, char** argv, const std::function<void(ModbusMasterApp&)>& after_show,
                    const char* single_instance_key) {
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

    ModbusMasterApp window;
    window.show();
    if (after_show) {
        after_show(window);
    }
    return app.exec();
}

}  // namespace korvane
