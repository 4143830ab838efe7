/*
 * Makes one read on the worker's thread and reports how it went as signals. run() takes the
 * client, looks the command up by its index, has perform_read() make the request and turns the
 * result into a list. The values, or their absence, go out first and the status text after them.
 */
#include "link/poll_worker.h"

#include "link/command.h"

namespace korvane {
namespace {

QVariantList to_variants(const ReadResult& result, bool is_bits) {
    QVariantList values;
    if (is_bits) {
        values.reserve(static_cast<qsizetype>(result.bits().size()));
        // The loop variable is a real bool, not the vector's proxy object, so the QVariant holds a
        // bool.
        for (bool bit : result.bits()) {
            values.append(bit);
        }
    } else {
        values.reserve(static_cast<qsizetype>(result.registers().size()));
        for (std::uint16_t reg : result.registers()) {
            // Widened to int, so 65535 stays 65535 and does not turn negative.
            values.append(static_cast<int>(reg));
        }
    }
    return values;
}

}  // namespace

PollWorker::PollWorker(ClientPtr client, int start_addr, int qty, int slave_id, int cmd_idx)
    : start_addr(start_addr),
      qty(qty),
      slave_id(slave_id),
      cmd_idx(cmd_idx),
      client_(std::move(client)) {}

void PollWorker::run() {
    // Moved into a local, so this worker's share of the client ends on every way out of run(), not
    // when the worker is deleted.
    ClientPtr client = std::move(client_);
    const Command* command = command_at(cmd_idx);
    if (!command || !client) {
        return;
    }
    const bool is_bits = command->is_bits;
    const auto failed = [this](const QString& text) {
        // No list at all tells the receiver that the read failed; an empty list would not.
        emit data_signal(start_addr, std::nullopt, false);
        emit error_signal(text);
    };
    try {
        const ReadResult result = perform_read(*client, command->read, start_addr, qty, slave_id);
        if (result.is_error()) {
            QString text = QStringLiteral("Error/Timeout on Slave %1: %2")
                               .arg(slave_id)
                               .arg(QString::fromStdString(result.text()));
            // Holding registers read at 40001 add " (PLC register 40001 is protocol address 0)" to
            // the text.
            if (result.fault()->exception_code == 2) {
                if (const auto hint = plc_register_hint(cmd_idx, start_addr)) {
                    text += QStringLiteral(" (%1)").arg(QString::fromStdString(*hint));
                }
            }
            failed(text);
            return;
        }
        emit data_signal(start_addr, to_variants(result, is_bits), is_bits);
        emit error_signal(QStringLiteral("Polling OK"));
    } catch (const ModbusError& failure) {
        // The user's own Disconnect cut it short: the table and the status
        // keep what they showed.
        if (failure.link_fault() != LinkFault::cancelled) {
            failed(QStringLiteral("Connection Failure or Timeout: %1")
                       .arg(QString::fromStdString(failure.what())));
        }
    } catch (const std::exception& failure) {
        failed(QStringLiteral("Connection Failure or Timeout: %1")
                   .arg(QString::fromStdString(failure.what())));
    }
}

}  // namespace korvane
