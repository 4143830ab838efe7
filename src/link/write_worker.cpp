/*
 * Makes one write on the worker's thread and sends its outcome as a status text. run() takes the
 * client, hands the request to perform_write(), and passes a failed result and a thrown fault
 * through the same lambda, so both read alike.
 */
#include "link/write_worker.h"

namespace korvane {

WriteWorker::WriteWorker(ClientPtr client, WriteRequest write, int slave_id, QString what)
    : write(std::move(write)),
      slave_id(slave_id),
      what(std::move(what)),
      client_(std::move(client)) {}

void WriteWorker::run() {
    // The client is let go when run() returns, though the worker itself lives on; without a client
    // no status is sent.
    ClientPtr client = std::move(client_);
    if (!client) {
        return;
    }
    const auto failed = [this](const std::string& reason) {
        emit status_signal(QStringLiteral("Write to Slave %1 failed: %2")
                               .arg(slave_id)
                               .arg(QString::fromStdString(reason)));
    };
    try {
        const WriteResult result = perform_write(*client, write, slave_id);
        if (result.is_error()) {
            failed(result.text());
            return;
        }
        emit status_signal(QStringLiteral("Wrote %1 of Slave %2").arg(what).arg(slave_id));
    } catch (const ModbusError& failure) {
        // The user's own Disconnect cut it short: that is no fault of the write.
        if (failure.link_fault() != LinkFault::cancelled) {
            failed(failure.what());
        }
    } catch (const std::exception& failure) {
        failed(failure.what());
    }
}

}  // namespace korvane
