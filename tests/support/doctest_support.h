#pragma once
// What the engine's tests share on top of doctest: fault kinds, outcomes and
// vectors printed by value when a check fails, tables of cases, and waiting
// for a condition.

#include <doctest/doctest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "fault_kinds.h"
#include "modbus/line_framing.h"

namespace doctest {

template <>
struct StringMaker<korvane::FaultKind> {
    static String convert(korvane::FaultKind kind) { return korvane::to_string(kind); }
};

template <>
struct StringMaker<korvane::LinkFault> {
    static String convert(korvane::LinkFault fault) { return korvane::to_string(fault); }
};

template <>
struct StringMaker<korvane::modbus::Framing> {
    static String convert(const korvane::modbus::Framing& framing) {
        return korvane::modbus::to_string(framing).c_str();
    }
};

template <>
struct StringMaker<korvane::test::Outcome> {
    static String convert(const korvane::test::Outcome& outcome) {
        return korvane::test::to_string(outcome);
    }
};

// "{1, 2, 3}"; strings in quotes, bytes and bools as numbers.
template <class T>
struct StringMaker<std::vector<T>> {
    static String convert(const std::vector<T>& items) {
        String text = "{";
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0)
                text += ", ";
            if constexpr (std::is_same_v<T, std::string>)
                text += String("\"") + items[i].c_str() + "\"";
            else if constexpr (std::is_integral_v<T>)
                text += toString(static_cast<long long>(items[i]));
            else
                text += toString(items[i]);
        }
        return text + "}";
    }
};

}  // namespace doctest

namespace korvane::test {

// Runs body once for each row of a table, each as a subcase of the row's name,
// so that a failing row names itself and does not keep the later rows from
// running. Rows have a `name`.
template <class Row, class Body>
void for_each_row(const std::vector<Row>& rows, Body body) {
    // The row is chosen inside its subcase and run after the loop: by then the
    // loop has seen the next row, which then runs even when this one fails.
    const Row* chosen = nullptr;
    for (const Row& row : rows) {
        SUBCASE(row.name.c_str()) {
            chosen = &row;
        }
    }
    if (chosen) {
        INFO("row: ", chosen->name);
        body(*chosen);
    }
}

// The wall-clock milliseconds since `start`.
inline int ms_since(std::chrono::steady_clock::time_point start) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count());
}

// Until the condition holds or the time is up; what the condition says last.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds within = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace korvane::test
