#pragma once
// The polls that read a register map: the fewest blocks that cover every
// value of one slave's table, each no longer than one read may be (125
// registers, 2000 bits), each over a run of values no more than 10
// addresses apart (the gaps are read too), and no value cut across two
// blocks.

#include <optional>
#include <vector>

#include "values/register_map.h"

namespace korvane::values {

// The most one read may ask for (MODBUS Application Protocol V1.1b3, 6.1 to
// 6.4): 125 registers, 2000 coils or discrete inputs.
inline constexpr int max_read_registers = 125;
inline constexpr int max_read_bits = 2000;
// The widest gap between two values of one block: from the last address of
// one to the first of the next, 100 and 110 are in one block, 100 and 111 not.
inline constexpr int max_block_gap = 10;

// A value to read: where it begins, how many addresses it covers, and how
// it is shown.
struct ValueSpan {
    int address = 0;
    int width = 1;
    Format format = Format::unsigned16;
    WordOrder order = WordOrder::abcd;
};

struct PlannedBlock {
    Table table = Table::holding_registers;
    int address = 0;
    int quantity = 1;
    // Registers only: the format all the block's values are in, where each
    // begins a whole number of values from the block's start, so that a poll
    // in this format shows every one of them at its own address. None where
    // they differ, or a value would be read across two of the poll's.
    std::optional<Format> format;
    // With `format`: the values' order, where the format has one; else ABCD.
    WordOrder order = WordOrder::abcd;
    bool operator==(const PlannedBlock&) const = default;
};

// The blocks of one table, by address. A value that no read can reach (an
// address outside 0 to 65535, a width past the table's end or past one
// read) is left out. Values may overlap; a value that does not fit the
// block it overlaps begins the next one.
std::vector<PlannedBlock> plan_blocks(Table table, std::vector<ValueSpan> values);

// The blocks of one slave's registers in the map: each table's, coils first.
std::vector<PlannedBlock> plan_blocks(const RegisterMap& map, int slave);

}  // namespace korvane::values
