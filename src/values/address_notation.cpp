/*
 * Converts between protocol addresses and the texts of four numberings, in both directions.
 * Parsing trims the text, refuses an empty or signed one, then takes either the plain number path
 * or the PLC path; both subtract the numbering's first number to reach the 0-based address, and
 * formatting adds it back. A refused text comes back as a sentence for the user instead of an
 * address. The last functions build the phrases and hints that set a notation's text beside the
 * protocol address.
 */
#include "values/address_notation.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

namespace korvane::values {
namespace {

// The numbers after a PLC number's table digit: 4 digits reach 9999, 5 reach
// the last register number, 65536.
constexpr int last_five_digit_number = 9999;
// One above the last address, since register and PLC numbers count from 1.
constexpr int last_register_number = last_address + 1;

bool is_address(int address) {
    return address >= 0 && address <= last_address;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Empty text fails, though all_of alone would accept it.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // A character that is no blank was found above, so the search from the end finds one too.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool starts_with_hex_prefix(std::string_view text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// At least `width` digits, zeros in front.
std::string padded(int value, std::size_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return digits;
}

std::string hex_text(int value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string digits;
    // Zero yields no digits here and becomes 0000 through the padding below. 3012 gives BC4, then
    // 0BC4; 65536 keeps its five digits, 10000.
    for (unsigned rest = unsigned(value); rest > 0; rest >>= 4)
        digits.insert(digits.begin(), hex[rest & 0xF]);
    if (digits.size() < 4)
        digits.insert(0, 4 - digits.size(), '0');
    return "0x" + digits;
}

// A PLC number of `table` for register number `number` (1 to 65536), in the
// 5-digit form where it has one and `six_digits` is not asked.
std::string plc_text(Table table, int number, bool six_digits) {
    // Holding register number 9999 becomes 49999, but 10000 needs five digits and becomes 410000
    // even when six digits were not asked for.
    const std::size_t width = six_digits || number > last_five_digit_number ? 5 : 4;
    return std::to_string(plc_digit(table)) + padded(number, width);
}

// The table is filled in for a refusal too, so a caller can still tell which one the text was read
// for.
ParsedAddress refused(Table table, std::string error) {
    ParsedAddress parsed;
    parsed.table = table;
    parsed.error = std::move(error);
    return parsed;
}

ParsedAddress taken(Table table, int address) {
    ParsedAddress parsed;
    parsed.address = address;
    parsed.table = table;
    return parsed;
}

const std::string no_address = "no address: type one";
const std::string no_sign = "an address takes no sign";
const std::string hex_digits = "hexadecimal takes digits 0 to 9 and A to F after the 0x";

std::string range_error(Numbering numbering) {
    const std::string name(name_of(numbering));
    if (numbering == Numbering::register_number)
        return name + " takes 1 to 65536, or 0x0001 to 0x10000";
    return name + " takes 0 to 65535, or 0x0000 to 0xFFFF";
}

// Protocol addresses and register numbers: decimal, or hex after 0x.
ParsedAddress parse_number(Numbering numbering, Table table, std::string_view text) {
    const bool hex = starts_with_hex_prefix(text);
    const std::string_view digits = hex ? text.substr(2) : text;
    const bool digits_only =
        hex ? !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                             [](char c) {
                                                 return is_digit(c) || (c >= 'a' && c <= 'f') ||
                                                        (c >= 'A' && c <= 'F');
                                             })
            : all_digits(digits);
    // Checked before the conversion, because from_chars stops quietly at the first character it
    // does not know: "12a" would pass as 12.
    if (!digits_only)
        return refused(table, hex ? hex_digits : range_error(numbering));
    std::uint32_t value = 0;
    const auto [stop, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    const int first = numbering == Numbering::register_number ? 1 : 0;
    // A number too large for 32 bits sets ec and leaves value at 0, so value alone would not show
    // it. The limit is 65535 for protocol addresses and 65536 for register numbers; past this test
    // the casts to int lose nothing.
    if (ec != std::errc{} || value > std::uint32_t(last_address + first))
        return refused(table, range_error(numbering));
    // Only register number 0 gets here, as a protocol address has 0 for its first.
    if (int(value) < first)
        return refused(table, "register numbers count from 1: 0 is none, protocol address 0 is 1");
    return taken(table, int(value) - first);
}

ParsedAddress parse_plc(Numbering numbering, Table typed_for, std::string_view text) {
    // Comes before the digit test, which would also refuse the x but answer with the general text
    // on lengths.
    if (starts_with_hex_prefix(text))
        return refused(
            typed_for,
            "a PLC number is decimal: 0x is for protocol addresses and register numbers");
    // Both lengths pass under either PLC numbering; numbering only chooses the name in the
    // message.
    if (!all_digits(text) || (text.size() != 5 && text.size() != 6)) {
        return refused(typed_for, std::string(name_of(numbering)) +
                                      " takes the table's digit and 4 digits (40001) or 5 "
                                      "(400001): 0 coils, 1 discrete inputs, 3 input registers, "
                                      "4 holding registers");
    }
    // The digit typed decides the table, whatever table the field was for: 30001 typed for holding
    // registers is taken as input register address 0.
    const std::optional<Table> table = table_of_plc_digit(text[0] - '0');
    if (!table) {
        return refused(typed_for, std::string(text) +
                                      " names no table: a PLC number begins with 0 (coils), 1 "
                                      "(discrete inputs), 3 (input registers) or 4 (holding "
                                      "registers)");
    }
    // Kept so that the example in the refusal below has the length the user typed.
    const bool six_digits = text.size() == 6;
    int number = 0;
    // Four or five digits fit an int and were checked above, so the result needs no test. 40101
    // leaves 0101, which is 101 and so address 100.
    std::from_chars(text.data() + 1, text.data() + text.size(), number);
    if (number == 0) {
        return refused(*table, "PLC numbers count from 1: the first " +
                                   std::string(name_of(*table)) + " is " +
                                   plc_text(*table, 1, six_digits));
    }
    // Only the 6-digit form can get this far, as four digits end at 9999. The message uses that
    // form because 65536 has no shorter one.
    if (number > last_register_number) {
        return refused(*table, "the last " + std::string(name_of(*table)) + " is " +
                                   plc_text(*table, last_register_number, true) +
                                   " (protocol address " + std::to_string(last_address) + ")");
    }
    return taken(*table, number - 1);
}

}  // namespace

// These texts are also what numbering_named compares with, so changing one makes names stored
// earlier unknown.
std::string_view name_of(Numbering numbering) {
    switch (numbering) {
        case Numbering::protocol:
            return "Protocol (0-based)";
        case Numbering::register_number:
            return "Register number (1-based)";
        case Numbering::plc:
            return "PLC (40001)";
        case Numbering::plc_six_digit:
            return "PLC (400001)";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "Protocol (0-based)";
}

std::optional<Numbering> numbering_named(std::string_view name) {
    for (const Numbering numbering : all_numberings)
        if (name_of(numbering) == name)
            return numbering;
    return std::nullopt;
}

bool takes_hex(Numbering numbering) {
    return numbering == Numbering::protocol || numbering == Numbering::register_number;
}

std::string address_text(const AddressNotation& notation, Table table, int address) {
    if (!is_address(address))
        return {};
    // The numberings from 1 add 1 here, which parsing takes off again: address 65535 is shown as
    // 65536.
    switch (notation.numbering) {
        case Numbering::protocol:
            return notation.hex ? hex_text(address) : std::to_string(address);
        case Numbering::register_number:
            return notation.hex ? hex_text(address + 1) : std::to_string(address + 1);
        case Numbering::plc:
            return plc_text(table, address + 1, false);
        case Numbering::plc_six_digit:
            return plc_text(table, address + 1, true);
    }
    return {};
}

ParsedAddress parse_address(const AddressNotation& notation, Table table, std::string_view text) {
    // Trimmed first, so that blanks alone count as empty and text[0] below exists.
    text = trimmed(text);
    if (text.empty())
        return refused(table, no_address);
    // Caught here for every numbering, so "-5" is told about its sign instead of the range or the
    // digits.
    if (text[0] == '-' || text[0] == '+')
        return refused(table, no_sign);
    if (takes_hex(notation.numbering))
        return parse_number(notation.numbering, table, text);
    return parse_plc(notation.numbering, table, text);
}

std::string protocol_address_text(int address) {
    return "protocol address " + std::to_string(address) + " (" + hex_text(address) + ")";
}

std::string address_phrase(std::string_view noun, const AddressNotation& notation, Table table,
                           int address) {
    std::string phrase = std::string(noun) + " " + address_text(notation, table, address);
    // The default notation already shows the protocol address in decimal, so repeating it would
    // add nothing.
    if (notation != AddressNotation{})
        phrase += " (protocol address " + std::to_string(address) + ")";
    return phrase;
}

std::optional<std::string> illegal_address_hint(const AddressNotation& notation, Table table,
                                                int address) {
    if (notation != AddressNotation{})
        return "the request asked for protocol address " + std::to_string(address);
    if (table == Table::coils)
        return std::nullopt;
    // The first 5-digit PLC number of the table: 40001 for digit 4. The range checked next ends at
    // 49999, and 40101 - 40001 gives protocol address 100. An address such as 30005 asked of the
    // holding registers gets no hint, since its digit names another table.
    const int first = plc_digit(table) * 10000 + 1;
    if (address < first || address > first + last_five_digit_number - 1)
        return std::nullopt;
    const std::string what = table == Table::discrete_inputs ? "discrete input" : "register";
    return "PLC " + what + " " + std::to_string(address) + " is protocol address " +
           std::to_string(address - first);
}

}  // namespace korvane::values
