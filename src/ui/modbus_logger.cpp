#include "ui/modbus_logger.h"

#include <QScrollBar>
#include <QTextEdit>

#include "ui/log_line.h"

namespace korvane {

ModbusLogger::ModbusLogger(QTextEdit* text_edit) : text_edit(text_edit) {}

void ModbusLogger::log_traffic(const QString& direction, const QString& hex_data) {
    if (direction != QLatin1String("TX") && direction != QLatin1String("RX")) {
        return;  // INFO and ERROR are dropped on purpose: the log shows only the wire
    }
    const QString stamp = format_log_timestamp(std::chrono::system_clock::now());
    text_edit->append(format_log_line(stamp, direction, hex_data));
    QScrollBar* bar = text_edit->verticalScrollBar();
    bar->setValue(bar->maximum());
}

}  // namespace korvane
