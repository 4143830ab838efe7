#pragma once
#include <QString>

class QTextEdit;

namespace korvane {

// Stamps traffic lines and appends them to the log view, newest in sight.
class ModbusLogger {
public:
    explicit ModbusLogger(QTextEdit* text_edit);

    // Records "TX" and "RX" lines only; other directions change nothing.
    void log_traffic(const QString& direction, const QString& hex_data);

private:
    QTextEdit* text_edit;
};

}  // namespace korvane
