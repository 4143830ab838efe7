// The polls that read a register map: the blocks for values at the limits
// of a read and of a gap, wide values kept whole, the format a block's poll
// can show them in, and, against an exhaustive count on random maps, that
// no fewer blocks could cover them.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "doctest_support.h"
#include "values/block_plan.h"

using namespace korvane::values;
using korvane::test::for_each_row;

namespace doctest {
// Lets doctest print a PlannedBlock when a CHECK fails. The specialization has to be in doctest's
// own namespace and be seen before the first check that compares blocks.
template <>
struct StringMaker<PlannedBlock> {
    static String convert(const PlannedBlock& block) {
        // Address and quantity are joined by a plus: twelve holding registers from 100 read
        // "holding register 100+12".
        std::string text = std::string(name_of(block.table)) + " " + std::to_string(block.address) +
                           "+" + std::to_string(block.quantity);
        // The order is printed only along with a format. Blocks without a format look alike here
        // even if their orders differ.
        if (block.format)
            text += std::string(" ") + std::string(name_of(*block.format)) + " " +
                    std::string(name_of(block.order));
        return text.c_str();
    }
};
}  // namespace doctest

namespace {

constexpr Table holding = Table::holding_registers;
constexpr Table coils = Table::coils;

// A value one address wide. It also stands for a coil or discrete input, where the planned block
// carries no format whatever the value says.
ValueSpan single(int address) {
    return {address, 1, Format::unsigned16, WordOrder::abcd};
}

// The width follows from the format, 2 registers for Float32 and 4 for Float64. A 16-bit format
// gives a width of 1, so this also makes single values that are not Unsigned.
ValueSpan wide(int address, Format format, WordOrder order = WordOrder::abcd) {
    return {address, int(registers_of(format)), format, order};
}

// Both ends are included: singles(0, 124) is 125 values, just one full read of registers.
std::vector<ValueSpan> singles(int first, int last) {
    std::vector<ValueSpan> values;
    for (int address = first; address <= last; ++address)
        values.push_back(single(address));
    return values;
}

// Without a format the block is one whose values no single poll format can show. ABCD is then the
// order expected.
PlannedBlock block(Table table, int address, int quantity, std::optional<Format> format = {},
                   WordOrder order = WordOrder::abcd) {
    return PlannedBlock{table, address, quantity, format, order};
}

PlannedBlock unsigned_block(int address, int quantity) {
    return block(holding, address, quantity, Format::unsigned16);
}

// Takes the first list by value and appends to that copy, so the caller's lists stay as they are.
template <class T>
std::vector<T> joined(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST_CASE("plan_blocks: the limits of a read, of a gap, and wide values") {
    struct Row {
        std::string name;
        Table table;
        std::vector<ValueSpan> values;
        std::vector<PlannedBlock> blocks;
    };
    const Format f32 = Format::float32;
    // A gap is counted from the last register of one value to the first of the next. 100 and 110
    // are 10 apart and share a block; 100 and 111 do not. A Float32 at 100 ends at 101, so 111 is
    // still 10 away and the block is 100 to 111, 12 registers. The limit of a read works on whole
    // values: a Float32 at 123 ends at 124 and fills the 125, while one at 124 would need a 126th
    // register and moves to the next block entirely.
    const std::vector<Row> rows{
        {"none", holding, {}, {}},
        {"one register", holding, {single(100)}, {unsigned_block(100, 1)}},
        {"a run", holding, singles(100, 109), {unsigned_block(100, 10)}},
        {"in any order", holding, {single(5), single(3), single(4)}, {unsigned_block(3, 3)}},
        {"10 apart: one block", holding, {single(100), single(110)}, {unsigned_block(100, 11)}},
        {"11 apart: two",
         holding,
         {single(100), single(111)},
         {unsigned_block(100, 1), unsigned_block(111, 1)}},
        {"10 apart after a wide value's last register",
         holding,
         {wide(100, f32), single(111)},
         {block(holding, 100, 12)}},
        {"11 apart after a wide value's last register",
         holding,
         {wide(100, f32), single(112)},
         {block(holding, 100, 2, f32), unsigned_block(112, 1)}},
        {"125 registers: one block", holding, singles(0, 124), {unsigned_block(0, 125)}},
        {"126 registers: two",
         holding,
         singles(0, 125),
         {unsigned_block(0, 125), unsigned_block(125, 1)}},
        {"a Float32 that fits the end",
         holding,
         joined(singles(0, 122), {wide(123, f32)}),
         {block(holding, 0, 125)}},
        {"a Float32 that would be cut: the next block",
         holding,
         joined(singles(0, 123), {wide(124, f32)}),
         {unsigned_block(0, 124), block(holding, 124, 2, f32)}},
        {"a Float64 that would be cut",
         holding,
         joined(singles(0, 121), {wide(122, Format::float64)}),
         {unsigned_block(0, 122), block(holding, 122, 4, Format::float64)}},
        {"the last addresses",
         holding,
         {single(65535), wide(65530, f32)},
         {block(holding, 65530, 6)}},
        {"out of reach: left out",
         holding,
         {single(-1), single(65536), ValueSpan{65535, 2, f32, WordOrder::abcd},
          ValueSpan{0, 0, Format::unsigned16, WordOrder::abcd}, single(7)},
         {unsigned_block(7, 1)}},
        {"overlapping values: one block",
         holding,
         {wide(10, f32), single(11)},
         {block(holding, 10, 2)}},
        {"the same value twice", holding, {single(4), single(4)}, {unsigned_block(4, 1)}},
        {"2000 coils: one block", coils, singles(0, 1999), {block(coils, 0, 2000)}},
        {"2001 coils: two",
         coils,
         singles(0, 2000),
         {block(coils, 0, 2000), block(coils, 2000, 1)}},
        {"coils 11 apart",
         coils,
         {single(0), single(11)},
         {block(coils, 0, 1), block(coils, 11, 1)}},
        {"discrete inputs 10 apart",
         Table::discrete_inputs,
         {single(0), single(10)},
         {block(Table::discrete_inputs, 0, 11)}},
        {"input registers by 125",
         Table::input_registers,
         singles(1000, 1250),
         {block(Table::input_registers, 1000, 125, Format::unsigned16),
          block(Table::input_registers, 1125, 125, Format::unsigned16),
          block(Table::input_registers, 1250, 1, Format::unsigned16)}},
    };
    // The whole list is compared, so the order of the blocks, their formats and their word orders
    // count as well as what they cover.
    for_each_row(rows,
                 [](const Row& row) { CHECK(plan_blocks(row.table, row.values) == row.blocks); });
}

TEST_CASE("plan_blocks: the format a block's poll shows its values in") {
    // The order left out of a row is ABCD, which is also what a block must report when it has no
    // format.
    struct Row {
        std::string name;
        std::vector<ValueSpan> values;
        std::optional<Format> format;
        WordOrder order = WordOrder::abcd;
    };
    const Format f32 = Format::float32;
    // A poll shows its block as values laid end to end from the first address, so a format fits
    // only if each value begins a multiple of its width from there. Float32 at 0 and 4 fits, with
    // one unused value at 2. At 0 and 3 it does not: the poll would read 2 and 3 as one number. In
    // the same way Int64 fits at 0 and 8 but not at 0 and 6. Values of mixed formats, or of one
    // wide format in two orders, leave the block without a format.
    const std::vector<Row> rows{
        {"Float32 side by side", {wide(0, f32), wide(2, f32), wide(4, f32)}, f32},
        {"Float32 with a whole value's gap", {wide(0, f32), wide(4, f32)}, f32},
        {"Float32 with an odd gap: a poll would read one across two",
         {wide(0, f32), wide(3, f32)},
         {}},
        {"Float32 in CDAB",
         {wide(0, f32, WordOrder::cdab), wide(2, f32, WordOrder::cdab)},
         f32,
         WordOrder::cdab},
        {"Float32 in two orders", {wide(0, f32, WordOrder::cdab), wide(2, f32)}, {}},
        {"Float32 and Unsigned", {wide(0, f32), single(2)}, {}},
        {"Unsigned in any order: it has none",
         {ValueSpan{0, 1, Format::unsigned16, WordOrder::dcba}, single(1)},
         Format::unsigned16},
        {"Signed with gaps",
         {wide(0, Format::signed16), wide(7, Format::signed16)},
         Format::signed16},
        {"ASCII in BADC",
         {wide(0, Format::ascii, WordOrder::badc), wide(1, Format::ascii, WordOrder::badc)},
         Format::ascii,
         WordOrder::badc},
        {"Int64 by four", {wide(0, Format::int64), wide(8, Format::int64)}, Format::int64},
        {"Int64 by two", {wide(0, Format::int64), wide(6, Format::int64)}, {}},
    };
    for_each_row(rows, [](const Row& row) {
        const std::vector<PlannedBlock> blocks = plan_blocks(holding, row.values);
        // REQUIRE ends the row when the count is not 1, so blocks[0] below is there to be read. It
        // also keeps the rows honest: their values must be close enough to share a block.
        REQUIRE(blocks.size() == 1);
        CHECK(blocks[0].format == row.format);
        CHECK(blocks[0].order == row.order);
    });
    // Coils and discrete inputs have no format.
    CHECK(plan_blocks(coils, {single(0)}).front().format == std::nullopt);
}

// A key is slave, table and address. The entries carry no width, so the plan has to take it from
// the format: the UInt32 at input register 0 must give a block of 2.
TEST_CASE("plan_blocks: one slave's map, table by table") {
    RegisterMap map;
    map.set({1, holding, 100}, {"voltage", Format::float32, WordOrder::cdab, {}});
    map.set({1, holding, 102}, {"current", Format::float32, WordOrder::cdab, {}});
    map.set({1, holding, 300}, {"setpoint", Format::unsigned16, WordOrder::abcd, {}});
    // The entry has a format, as each map entry does, but the block expected for the coil has
    // none.
    map.set({1, coils, 5}, {"pump", Format::unsigned16, WordOrder::abcd, {}});
    map.set({1, Table::input_registers, 0}, {"counter", Format::uint32, WordOrder::abcd, {}});
    map.set({2, holding, 100}, {"another slave's", Format::unsigned16, WordOrder::abcd, {}});
    map.set({0, holding, 7}, {"slave 0's", Format::unsigned16, WordOrder::abcd, {}});
    // Blocks come table by table, coils first and holding registers last, and by address within a
    // table, not in the order the entries were set. The two Float32 values at 100 and 102 join
    // into 4 registers. 300 is 197 past the last of them, 103, and gets a block of its own.
    CHECK(plan_blocks(map, 1) ==
          std::vector<PlannedBlock>{block(coils, 5, 1),
                                    block(Table::input_registers, 0, 2, Format::uint32),
                                    block(holding, 100, 4, Format::float32, WordOrder::cdab),
                                    block(holding, 300, 1, Format::unsigned16)});
    CHECK(plan_blocks(map, 2) == std::vector<PlannedBlock>{unsigned_block(100, 1)});
    // Slave 0 is planned like any other number and does not mean "all slaves" or "none" here.
    CHECK(plan_blocks(map, 0) == std::vector<PlannedBlock>{unsigned_block(7, 1)});
    CHECK(plan_blocks(map, 3).empty());
}

namespace {

// The fewest blocks for values that do not overlap, counted over every way
// of cutting them (in address order) into runs that one read can hold.
std::size_t fewest_blocks(Table table, std::vector<ValueSpan> values) {
    // The list was taken by value, so sorting it leaves the caller's values as they were. The
    // loops below need address order: only then is a run of neighbours in the list also a run of
    // addresses.
    std::sort(values.begin(), values.end(),
              [](const ValueSpan& a, const ValueSpan& b) { return a.address < b.address; });
    const int limit = holds_bits(table) ? max_read_bits : max_read_registers;
    const std::size_t n = values.size();
    // fewest[end] is the least number of blocks for the first end values. n + 1 marks a count not
    // found yet: n values never need more than n blocks, so a real count is always lower.
    std::vector<std::size_t> fewest(n + 1, n + 1);
    fewest[0] = 0;
    for (std::size_t end = 1; end <= n; ++end) {
        // Tries each place where the last block could begin, from the last value back to the
        // first. The decrement sits in the condition because begin is unsigned and a test for >= 0
        // would never end the loop.
        for (std::size_t begin = end; begin-- > 0;) {
            const int last = values[end - 1].address + values[end - 1].width - 1;
            // Stepping further back only makes the span longer, so once it is past the limit no
            // earlier begin can fit either.
            if (last - values[begin].address + 1 > limit)
                break;
            bool near = true;
            // Gaps are measured as in the rows above, from the last address of one value to the
            // first of the next. A single value has no gap to check and stays near.
            for (std::size_t i = begin + 1; i < end; ++i)
                near =
                    near && values[i].address - (values[i - 1].address + values[i - 1].width - 1) <=
                                max_block_gap;
            // One more block on top of the best cut of the values before begin. For single values
            // at 0 and 11 the run of both fails on its gap, so fewest goes 0, 1, 2.
            if (near)
                fewest[end] = std::min(fewest[end], fewest[begin] + 1);
        }
    }
    return fewest[n];
}

}  // namespace

// The planner and fewest_blocks reach their counts separately. The count alone would not notice a
// value cut in two or left out, so the loops at the end check the blocks themselves.
TEST_CASE("plan_blocks: no fewer blocks could cover random maps, and each holds its values whole") {
    // The seed is fixed and the numbers are taken with % rather than through a standard
    // distribution, whose results may differ between libraries. The same maps come up on each run,
    // so a failed round can be repeated.
    std::mt19937 random(20240401);
    const std::vector<Format> formats{Format::unsigned16, Format::float32, Format::float64,
                                      Format::int32};
    for (int round = 0; round < 400; ++round) {
        // Every fourth round uses coils, which gives 100 rounds with the limit for bits and 300
        // with the limit for registers.
        const Table table = round % 4 == 0 ? coils : holding;
        std::vector<ValueSpan> values;
        int address = int(random() % 100);
        const int count = 1 + int(random() % 120);
        for (int i = 0; i < count; ++i) {
            const Format format =
                holds_bits(table) ? Format::unsigned16 : formats[random() % formats.size()];
            // Addresses stay far below 65535: at most 99 + 119 * 40 = 4859 for coils, and less for
            // registers. No value is out of reach, so none may be left out of the plan.
            values.push_back(wide(address, format));
            // Mostly close, sometimes past the widest gap; coils by larger steps.
            const int step = holds_bits(table) ? int(random() % 40) : int(random() % 14);
            // Moving on by at least the width keeps the values from overlapping, which
            // fewest_blocks takes for granted.
            address += int(registers_of(format)) + step;
        }
        // Printed only with a failed check, to tell which of the 400 maps it was.
        INFO("round ", round);
        const std::vector<PlannedBlock> blocks = plan_blocks(table, values);
        CHECK(blocks.size() == fewest_blocks(table, values));
        for (const PlannedBlock& planned : blocks) {
            CHECK(planned.table == table);
            CHECK(planned.quantity >= 1);
            CHECK(planned.quantity <= (holds_bits(table) ? max_read_bits : max_read_registers));
        }
        for (const ValueSpan& value : values) {
            // True only if the value's first and last address are both inside the block. A value
            // cut between two blocks is held by neither.
            const auto holds = [&](const PlannedBlock& planned) {
                return planned.address <= value.address &&
                       value.address + value.width <= planned.address + planned.quantity;
            };
            // Exactly one block: 0 would mean the value is lost or cut, and 2 that blocks overlap
            // and read it twice.
            CHECK(std::count_if(blocks.begin(), blocks.end(), holds) == 1);
        }
    }
}
