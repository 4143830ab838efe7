#pragma once
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>
#include <vector>

#include "link/poll_values.h"
#include "values/value_format.h"

namespace korvane {

struct ValueTexts {
    QString formatted;
    QString hex;
    bool operator==(const ValueTexts&) const = default;
};

// What a row is to the value it shows.
enum class RowRole {
    value,      // a value's first (or only) row
    part_of,    // another register of the value in the row above it
    cut_short,  // a register of a value that Qty cuts short: its hex alone
    missing,    // no value came for it
};

struct RowTexts {
    QString address;
    ValueTexts value;
    RowRole role = RowRole::value;
    bool operator==(const RowTexts&) const = default;
};

// One value as the table shows it, for the chart and a recording.
struct ShownValue {
    int address;
    QString text;
    std::optional<double> number;
    bool operator==(const ShownValue&) const = default;
};

struct RenderedPoll {
    QList<RowTexts> rows;  // qty of them
    // The values shown, one per value (a bit, a register, a group of
    // registers); none after an error, none for a value cut short.
    std::vector<ShownValue> values;
};

// The first addresses of the values a block of qty registers or bits shows
// in the format: a bit or a register each, or a group; none for a group that
// the block's end cuts short. The names of a chart's lines and a recording's
// columns, whether the poll gave values or not.
std::vector<int> value_addresses(int start_addr, int qty, bool is_bits, values::Format format);

// The rows of one poll result: qty rows, "---" past the values or after an
// error. Registers are grouped from the start address as the format takes
// them; a value that is no number shows "Err"; bits show "1"/"0x01" or
// "0"/"0x00" whatever the format.
RenderedPoll render_poll(int start_addr, const PollValues& values, bool is_bits, int qty,
                         values::Format format, values::WordOrder order);

}  // namespace korvane
