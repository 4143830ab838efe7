#pragma once
// One poll as the chart and a recording take it: what it asked, when it
// ended, the values it showed (as the table shows them) or that it failed.

#include <QString>
#include <optional>
#include <vector>

#include "values/value_format.h"
#include "values/value_history.h"

namespace korvane {

struct PollSample {
    int slave_id = 1;
    int start_addr = 0;
    int qty = 0;
    int cmd_idx = 0;
    bool is_bits = false;
    values::Format format = values::Format::unsigned16;
    values::WordOrder order = values::WordOrder::abcd;
    // When its result arrived, and the local time's offset from UTC then.
    values::WallMs time = 0;
    int utc_offset_s = 0;
    // The values it shows, by their first addresses; in the same order, their
    // texts as the table shows them and their numbers (none where it gave none).
    std::vector<int> addresses;
    std::vector<QString> texts;
    std::vector<std::optional<double>> numbers;
    // It gave no values: its status text says why.
    bool failed = false;
    QString status;
};

}  // namespace korvane
