#pragma once
// A register map as CSV, one register a line, for a spreadsheet or a
// device's documentation:
//   slave,table,address,name,format,order,factor,offset,unit,decimals
//   1,holding register,3012,Supply voltage,Unsigned,ABCD,0.1,0,V,1
//
// Reading:
//  - the first line names the columns, in any order, in any case, blanks
//    around ignored; a column it does not name takes its default (slave 1,
//    holding register, no name, Unsigned, ABCD, factor 1, offset 0, no unit,
//    as many decimals as the value needs) and so does an empty field; a
//    column it names that is none of these is ignored. Only `address` is
//    needed. A header that names a column twice, or no address, is no map.
//  - `table` is coil, discrete input, input register or holding register
//    (or the plural), in any case; `address` the protocol address, decimal
//    or 0x hex; `format` and `order` as the window names them, in any case;
//    `decimals` 0 to 15 or empty.
//  - the separator is ';' where the header holds more semicolons than
//    commas, else ','; under ';' a number may have a decimal comma (0,1).
//  - a line that cannot be read is named with its number and the reason,
//    and the good lines are taken; blank lines (also of separators only)
//    are passed over. A register on two lines is taken from the first.
//  - a UTF-8 byte order mark at the start is skipped.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "values/register_map.h"

namespace korvane::values {

struct LineProblem {
    std::size_t line = 0;  // from 1, where its record begins
    std::string reason;
    bool operator==(const LineProblem&) const = default;
};

struct MapRead {
    RegisterMap map;  // the good lines
    // The lines not taken, the first max_reported_problems of them in order.
    std::vector<LineProblem> problems;
    std::size_t problems_left_out = 0;  // past those
    // Empty when the text is a register map; else why it is none at all
    // (then nothing is taken).
    std::string error;
    bool ok() const { return error.empty(); }
};

inline constexpr std::size_t max_reported_problems = 100;

MapRead read_register_map(std::string_view text);

// "line 7: factor "0": takes any number but 0".
std::string problem_text(const LineProblem& problem);
// The lines not taken, one problem_text a line, and "and 12 more lines"
// after the ones reported; empty when every line was taken.
std::string problems_text(const MapRead& read);

// The whole map with the header above, in the map's order, CR LF after
// each line and a UTF-8 byte order mark in front, so that a spreadsheet
// reads names and units such as "°C" as UTF-8. Numbers with a point and as
// many digits as read back exactly; under ';' with a decimal comma.
std::string write_register_map(const RegisterMap& map, char separator = ',');

}  // namespace korvane::values
