#include <QApplication>
#include <QSharedMemory>

#include "app/instance_guard.h"
#include "ui/main_window.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QSharedMemory segment(QString::fromLatin1(korvane::instance_key));
    if (!korvane::claim_single_instance(segment)) {
        return 0;
    }
    app.setQuitOnLastWindowClosed(true);

    korvane::ModbusMasterApp window;
    window.show();
    return app.exec();
}
