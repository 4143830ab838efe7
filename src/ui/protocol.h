#pragma once
// The links the protocol selector offers, by the names it shows and the
// settings store.
#include <QString>
#include <QStringList>

namespace korvane {

enum class Protocol { rtu, tcp, rtu_over_tcp };

inline QStringList protocol_names() {
    return {QStringLiteral("Modbus RTU"), QStringLiteral("Modbus TCP"),
            QStringLiteral("Modbus RTU over TCP")};
}

// Any name but the RTU ones counts as Modbus TCP.
inline Protocol protocol_named(const QString& name) {
    if (name == QLatin1String("Modbus RTU")) {
        return Protocol::rtu;
    }
    if (name == QLatin1String("Modbus RTU over TCP")) {
        return Protocol::rtu_over_tcp;
    }
    return Protocol::tcp;
}

}  // namespace korvane
