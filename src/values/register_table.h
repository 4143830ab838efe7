#pragma once
// The four tables of a Modbus slave's data (MODBUS Application Protocol
// V1.1b3, 4.3), as the values' side names them: an address means nothing
// without the table it is in. The window maps its commands onto these; the
// engine's function codes stay below it.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace korvane::values {

enum class Table { coils, discrete_inputs, input_registers, holding_registers };

inline constexpr std::array<Table, 4> all_tables{Table::coils, Table::discrete_inputs,
                                                 Table::input_registers, Table::holding_registers};

// "coil", "discrete input", "input register", "holding register": one of the
// table's items, as a register map's `table` column and the texts name it.
std::string_view name_of(Table table);
// By name_of's text or its plural ("holding registers"), any case, blanks
// around ignored; none for any other text.
std::optional<Table> table_named(std::string_view name);

// Coils and discrete inputs hold bits; the other two 16-bit registers.
bool holds_bits(Table table);

// The digit a PLC number of the table begins with: 0, 1, 3 or 4 (coil 0 is
// 00001, discrete input 0 is 10001, input register 0 is 30001, holding
// register 0 is 40001).
int plc_digit(Table table);
std::optional<Table> table_of_plc_digit(int digit);

// The last protocol address of every table.
inline constexpr int last_address = 65535;

}  // namespace korvane::values
