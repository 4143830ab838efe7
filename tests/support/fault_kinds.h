#pragma once
// Fault kinds as Qt Test table columns, printed by name when a comparison fails.

#include <QMetaType>
#include <QtTest>
#include <optional>

#include "modbus/client.h"

namespace korvane::test {

// The kind of a failed result, or none when it succeeded.
using Outcome = std::optional<FaultKind>;
inline constexpr Outcome succeeded{};

template <class Result>
Outcome outcome_of(const Result& result) {
    return result.fault() ? Outcome(result.fault()->kind) : succeeded;
}

// What one request of the fault tests gave: its outcome, and the values
// ("1234 abcd", "OK" for a write) or the text the user reads. The request reads
// 2 holding registers from address 0 of slave 1, or writes 3 to register 1.
struct Seen {
    Outcome outcome;
    QString text;
};

inline Seen make_request(ModbusClient& client, bool write = false) {
    try {
        if (write) {
            const WriteResult result = client.write_register(1, 3, 1);
            return {outcome_of(result), QString::fromStdString(result.text())};
        }
        const ReadResult result = client.read_holding_registers(0, 2, 1);
        if (result.is_error())
            return {outcome_of(result), QString::fromStdString(result.text())};
        QStringList values;
        for (auto v : result.registers())
            values << QString::number(v, 16);
        return {succeeded, values.join(' ')};
    } catch (const ModbusError& failure) {
        return {failure.kind(), QString::fromStdString(failure.what())};
    }
}

}  // namespace korvane::test

Q_DECLARE_METATYPE(korvane::FaultKind)
Q_DECLARE_METATYPE(korvane::test::Outcome)

namespace QTest {
template <>
inline char* toString(const korvane::FaultKind& kind) {
    return qstrdup(korvane::to_string(kind));
}
template <>
inline char* toString(const korvane::test::Outcome& outcome) {
    return qstrdup(outcome ? korvane::to_string(*outcome) : "succeeded");
}
}  // namespace QTest
