/*
 * Turns a table into its text or PLC digit and back, with both reverse lookups walking all_tables
 * through the forward function, so a table missing from that array is never found.
 */
#include "values/register_table.h"

#include <algorithm>
#include <string>

namespace korvane::values {

std::string_view name_of(Table table) {
    switch (table) {
        case Table::coils:
            return "coil";
        case Table::discrete_inputs:
            return "discrete input";
        case Table::input_registers:
            return "input register";
        case Table::holding_registers:
            return "holding register";
    }
    // Reached only by a value outside the four enumerators, which plc_digit likewise treats as a
    // holding register.
    return "holding register";
}

std::optional<Table> table_named(std::string_view name) {
    const auto first = name.find_first_not_of(" \t");
    // Past this check a non-blank character exists, so the length below cannot wrap: " Coils " has
    // first 1 and last 5, giving 5 characters.
    if (first == std::string_view::npos)
        return std::nullopt;
    name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
    std::string lowered(name);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    for (const Table table : all_tables) {
        const std::string singular(name_of(table));
        // Only the input is lowered, so name_of's texts must stay lower case; blanks inside must
        // match exactly.
        if (lowered == singular || lowered == singular + "s")
            return table;
    }
    return std::nullopt;
}

bool holds_bits(Table table) {
    return table == Table::coils || table == Table::discrete_inputs;
}

int plc_digit(Table table) {
    switch (table) {
        case Table::coils:
            return 0;
        case Table::discrete_inputs:
            return 1;
        case Table::input_registers:
            return 3;
        case Table::holding_registers:
            return 4;
    }
    return 4;
}

std::optional<Table> table_of_plc_digit(int digit) {
    for (const Table table : all_tables)
        if (plc_digit(table) == digit)
            return table;
    // Digits such as 2 or 5 belong to no table.
    return std::nullopt;
}

}  // namespace korvane::values
