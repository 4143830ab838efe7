#include "app/instance_guard.h"

#include <QMessageBox>

namespace korvane {

bool ask_to_retry() {
    const auto answer = QMessageBox::warning(
        nullptr, QStringLiteral("Korvane is already running"),
        QStringLiteral("The application is already running in another window.\n\n"
                       "Please close the other window first and click 'Retry' to open this one, "
                       "or click 'Cancel' to exit."),
        QMessageBox::Retry | QMessageBox::Cancel);
    return answer == QMessageBox::Retry;
}

bool claim_single_instance(QSharedMemory& segment, const RetryQuestion& ask) {
    if (segment.create(1)) {
        return true;
    }
    while (true) {
        // The last detach of a segment whose holder is gone removes it.
        segment.attach();
        segment.detach();
        if (segment.create(1)) {
            return true;
        }
        if (!ask()) {
            return false;
        }
        if (segment.create(1)) {
            return true;
        }
    }
}

}  // namespace korvane
