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

inline QString protocol_name(Protocol protocol) {
    return protocol_names().at(static_cast<int>(protocol));
}

// Any name but the RTU ones counts as Modbus TCP.
inline Protocol protocol_named(const QString& name) {
    for (const Protocol protocol : {Protocol::rtu, Protocol::rtu_over_tcp}) {
        if (name == protocol_name(protocol)) {
            return protocol;
        }
    }
    return Protocol::tcp;
}

}  // namespace korvane
