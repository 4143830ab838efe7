#include "values/block_plan.h"

#include <algorithm>

namespace korvane::values {
namespace {

int limit_of(Table table) {
    return holds_bits(table) ? max_read_bits : max_read_registers;
}

// The values one block holds, in address order, and where it ends.
struct Run {
    std::vector<ValueSpan> values;
    int last = 0;  // its last address
};

PlannedBlock block_of(Table table, const Run& run) {
    PlannedBlock block;
    block.table = table;
    block.address = run.values.front().address;
    block.quantity = run.last - block.address + 1;
    if (holds_bits(table))
        return block;
    const ValueSpan& first = run.values.front();
    const int width = int(registers_of(first.format));
    const bool shared = std::all_of(run.values.begin(), run.values.end(), [&](const ValueSpan& v) {
        return v.format == first.format && (!uses_order(first.format) || v.order == first.order) &&
               v.width == width && (v.address - block.address) % width == 0;
    });
    if (shared) {
        block.format = first.format;
        block.order = uses_order(first.format) ? first.order : WordOrder::abcd;
    }
    return block;
}

}  // namespace

std::vector<PlannedBlock> plan_blocks(Table table, std::vector<ValueSpan> values) {
    const int limit = limit_of(table);
    std::erase_if(values, [limit](const ValueSpan& value) {
        return value.address < 0 || value.width < 1 || value.width > limit ||
               value.address > last_address - (value.width - 1);
    });
    std::sort(values.begin(), values.end(), [](const ValueSpan& a, const ValueSpan& b) {
        return a.address != b.address ? a.address < b.address : a.width < b.width;
    });
    // Each block is made as long as it may be before the next begins: for
    // values that do not overlap, no fewer blocks can cover them, since a
    // block that began elsewhere would reach no further.
    std::vector<PlannedBlock> blocks;
    Run run;
    for (const ValueSpan& value : values) {
        const int value_last = value.address + value.width - 1;
        if (!run.values.empty()) {
            const int start = run.values.front().address;
            const bool near = value.address - run.last <= max_block_gap;
            const bool fits = std::max(run.last, value_last) - start + 1 <= limit;
            if (near && fits) {
                run.values.push_back(value);
                run.last = std::max(run.last, value_last);
                continue;
            }
            blocks.push_back(block_of(table, run));
            run.values.clear();
        }
        run.values.push_back(value);
        run.last = value_last;
    }
    if (!run.values.empty())
        blocks.push_back(block_of(table, run));
    return blocks;
}

std::vector<PlannedBlock> plan_blocks(const RegisterMap& map, int slave) {
    std::vector<PlannedBlock> blocks;
    for (const Table table : all_tables) {
        // The map is in slave, table, address order: this table's values are one stretch.
        const auto& entries = map.entries();
        std::vector<ValueSpan> values;
        for (auto at = entries.lower_bound(RegisterKey{slave, table, 0});
             at != entries.end() && at->first.slave == slave && at->first.table == table; ++at) {
            values.push_back({at->first.address, width_of(at->first, at->second), at->second.format,
                              at->second.order});
        }
        std::vector<PlannedBlock> of_table = plan_blocks(table, std::move(values));
        blocks.insert(blocks.end(), of_table.begin(), of_table.end());
    }
    return blocks;
}

}  // namespace korvane::values
