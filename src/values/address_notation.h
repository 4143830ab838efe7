#pragma once
// Addresses as manuals write them. The wire always carries the protocol
// address (0-based); a manual may give the register number (1-based), the
// PLC number with its table's digit in front (40001 or 400001), or either
// in hex. Both directions: an address to the text a field or a column shows,
// and a typed text to the address it means, or why it means none.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "values/register_table.h"

namespace korvane::values {

enum class Numbering {
    protocol,         // 0 to 65535: what the wire carries
    register_number,  // 1 to 65536
    plc,              // 40001: the table's digit, then 4 digits from 0001
    plc_six_digit,    // 400001: the table's digit, then 5 digits from 00001
};

inline constexpr std::array<Numbering, 4> all_numberings{
    Numbering::protocol, Numbering::register_number, Numbering::plc, Numbering::plc_six_digit};

// "Protocol (0-based)", "Register number (1-based)", "PLC (40001)",
// "PLC (400001)": the selector's texts and the stored names.
std::string_view name_of(Numbering numbering);
// By exact name; none for a name this version does not know.
std::optional<Numbering> numbering_named(std::string_view name);

// Whether Hex can change how the numbering writes an address: a PLC number
// is decimal by its making (its first digit names the table), so under the
// PLC numberings Hex does nothing and its check is to be disabled.
bool takes_hex(Numbering numbering);

struct AddressNotation {
    Numbering numbering = Numbering::protocol;
    bool hex = false;  // "0x0BC4"; see takes_hex
    bool operator==(const AddressNotation&) const = default;
};

// The text of protocol address `address` (0 to 65535) of `table`:
//   Protocol (0-based)         100, hex 0x0064 (always 4 digits)
//   Register number (1-based)  101, hex 0x0065 (65535 is 65536, 0x10000)
//   PLC (40001)                40101; 00001 is coil 0. Past 9999 in a table
//                              it has no 5-digit number: 410000 (the 6-digit
//                              form) for holding register 9999
//   PLC (400001)               400101
// Empty for an address outside 0 to 65535, which no table has.
std::string address_text(const AddressNotation& notation, Table table, int address);

// A typed address, or why the text is none.
struct ParsedAddress {
    int address = 0;  // the protocol address, 0 to 65535
    // The table it is in: under a PLC numbering the one its first digit
    // names, else the one it was typed for.
    Table table = Table::holding_registers;
    // Empty when the text is an address; else a sentence for the user.
    std::string error;
    bool ok() const { return error.empty(); }
};

// The text typed for an address of `table`. Blanks around it are ignored.
// Under Protocol and Register number: decimal digits, or 0x and hex digits
// (whether Hex is on or not: the 0x says which is meant, so 100 never means
// 0x100). Under a PLC numbering: 5 digits (40101: digit and 4 digits, 0001
// to 9999) or 6 (400101: digit and 5 digits, 00001 to 65536), the first 0, 1,
// 3 or 4; both PLC numberings take both lengths, since PLC (40001) shows the
// 6-digit form past 9999. No sign, no point, no 0x under PLC.
ParsedAddress parse_address(const AddressNotation& notation, Table table, std::string_view text);

// "protocol address 100 (0x0064)": how the tool tips and the hints name an
// address in every notation.
std::string protocol_address_text(int address);

// An address as the texts of writes and faults name it, after `noun`
// ("register", "coil", "holding register"): "register 100" under Protocol
// (0-based) without Hex, as before there were notations; otherwise the
// notation's text with the protocol address after it, so that a user can
// compare with a manual in any numbering: "register 40101 (protocol address
// 100)", "register 0x0064 (protocol address 100)".
std::string address_phrase(std::string_view noun, const AddressNotation& notation, Table table,
                           int address);

// What to add to exception 2 (Illegal Data Address) of a read or write at
// `address` of `table`. Under Protocol (0-based) without Hex: a hint when
// the address is a PLC number of the same table, which a user may have typed
// from a manual: 40101 asked of the holding registers gets "PLC register
// 40101 is protocol address 100". Holding and input registers and discrete
// inputs; not coils, whose PLC numbers 00001 to 09999 look like any small
// address. Under the other notations, which protocol address was asked:
// "the request asked for protocol address 100". None when there is nothing
// to add.
std::optional<std::string> illegal_address_hint(const AddressNotation& notation, Table table,
                                                int address);

}  // namespace korvane::values
