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
