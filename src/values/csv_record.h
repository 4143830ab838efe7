#pragma once
// The lines of a recording of polled values, as RFC 4180 has them: a comma
// between fields, CR LF after each line, a field in double quotes where it
// holds a comma, a quote, a line break or a blank at either end (a quote
// inside doubled). Numbers come as the table shows them, with a point for
// decimals whatever the locale.

#include <span>
#include <string>
#include <string_view>

#include "values/value_history.h"

namespace korvane::values {

// Under a `separator` other than the comma (a register map written for a
// spreadsheet that reads ';'), a field holding that one is quoted instead.
std::string csv_field(std::string_view text, char separator = ',');

// "2026-12-17T21:52:04.123+01:00": the local time, to the millisecond, with
// its offset from UTC (`offset_s`, seconds east of UTC; "Z" is never used).
std::string iso_local_time(WallMs t, int offset_s);

// time,slave,<one name a value>,status
std::string header_line(std::span<const std::string> value_names);
// One poll: its time, its slave, the values as the table shows them, and an
// empty status.
std::string sample_line(std::string_view time, int slave, std::span<const std::string> values);
// A failed poll: its time, its slave, `value_count` empty fields, then the
// status text.
std::string failure_line(std::string_view time, int slave, std::size_t value_count,
                         std::string_view status);

}  // namespace korvane::values
