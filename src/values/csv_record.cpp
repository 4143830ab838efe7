/*
 * Builds the text of a recording line by line: a header, then a sample or failure line for each
 * poll, each returned complete with its line end. Text fields go through csv_field, which alone
 * decides on quoting, while iso_local_time makes a timestamp that can be passed in as the time.
 * The columns line up only if the caller gives every line as many values as the header has names.
 */
#include "values/csv_record.h"

namespace korvane::values {

namespace {

constexpr std::string_view line_end = "\r\n";
constexpr std::int64_t ms_per_day = 86'400'000;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// At least `width` digits of a value that is not negative.
void append_digits(std::string& out, std::int64_t value, int width) {
    // Enough for the 19 digits of the largest int64. Digits are stored last first and written out
    // in reverse; the loop body runs once even for 0, so 0 at width 2 gives 00.
    char digits[20];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = n; i < width; ++i)
        out += '0';
    while (n > 0)
        out += digits[--n];
}

struct CivilDate {
    std::int64_t year;
    int month;  // 1 to 12
    int day;    // 1 to 31
};

// The proleptic Gregorian date of a count of days since 1970-01-01: Howard
// Hinnant's civil_from_days, on eras of 400 years (146097 days) that begin
// on 1 March, so that the leap day is the last of its year.
CivilDate civil_from_days(std::int64_t days) {
    const std::int64_t z = days + 719468;  // days since 0000-03-01
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;                                       // [0, 146096]
    // The divisions take out the leap days before dividing by 365. The last term matters on the
    // era's final day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
    const std::int64_t mp = (5 * doy + 2) / 153;  // [0, 11], March first
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February close a year begun in March, so they belong to the next calendar year.
    // Day 0 has era 4, yoe 369, doy 306 and mp 10, which gives 1 January and 369 + 1600 + 1 =
    // 1970.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

}  // namespace

std::string csv_field(std::string_view text, char separator) {
    // The zero ends the set, which find_first_of takes as a C string; it is not itself searched
    // for.
    const char specials[] = {separator, '"', '\r', '\n', '\0'};
    // Blanks at either end need quotes because CsvReader drops them from an unquoted field.
    const bool quoted = text.find_first_of(specials) != std::string_view::npos ||
                        (!text.empty() && (is_blank(text.front()) || is_blank(text.back())));
    if (!quoted)
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string iso_local_time(WallMs t, int offset_s) {
    const std::int64_t local = t + std::int64_t(offset_s) * 1000;
    // Rounded down, not toward zero, so that the time of day is not negative before 1970: -1 ms at
    // offset 0 is day -1 and 86399999 ms, shown as 1969-12-31T23:59:59.999.
    const std::int64_t days = floor_div(local, ms_per_day);
    const std::int64_t ms_of_day = local - days * ms_per_day;
    const CivilDate date = civil_from_days(days);
    std::string out;
    out.reserve(29);
    if (date.year < 0) {
        // The sign is written apart because append_digits takes no negative value.
        out += '-';
        append_digits(out, -date.year, 4);
    } else {
        append_digits(out, date.year, 4);
    }
    out += '-';
    append_digits(out, date.month, 2);
    out += '-';
    append_digits(out, date.day, 2);
    out += 'T';
    append_digits(out, ms_of_day / 3'600'000, 2);
    out += ':';
    append_digits(out, ms_of_day / 60'000 % 60, 2);
    out += ':';
    append_digits(out, ms_of_day / 1000 % 60, 2);
    out += '.';
    append_digits(out, ms_of_day % 1000, 3);
    // ISO 8601 offsets are whole minutes; seconds of an offset are dropped.
    const int offset_min = (offset_s < 0 ? -offset_s : offset_s) / 60;
    out += offset_s < 0 ? '-' : '+';
    append_digits(out, offset_min / 60, 2);
    out += ':';
    append_digits(out, offset_min % 60, 2);
    return out;
}

std::string header_line(std::span<const std::string> value_names) {
    std::string out = "time,slave";
    for (const std::string& name : value_names) {
        out += ',';
        out += csv_field(name);
    }
    out += ",status";
    out += line_end;
    return out;
}

std::string sample_line(std::string_view time, int slave, std::span<const std::string> values) {
    std::string out = csv_field(time);
    out += ',';
    out += std::to_string(slave);
    for (const std::string& value : values) {
        out += ',';
        out += csv_field(value);
    }
    out += ',';  // the empty status
    out += line_end;
    return out;
}

std::string failure_line(std::string_view time, int slave, std::size_t value_count,
                         std::string_view status) {
    std::string out = csv_field(time);
    out += ',';
    out += std::to_string(slave);
    // These commas stand before the empty values and the next one before the status: two values
    // give time,1,,,status, five fields as in the header.
    out.append(value_count, ',');
    out += ',';
    out += csv_field(status);
    out += line_end;
    return out;
}

}  // namespace korvane::values
