/*
 * Turns CSV text into a register map and a map back into CSV. Reading detects the separator, takes
 * the first line that isn't blank as the header, and uses it to find each field by column, so
 * columns may come in any order. Each later line becomes an entry or a reported problem, and a bad
 * line doesn't stop the rest; only an unusable header or a full map ends the reading. Writing uses
 * the same column names and number format, with a decimal comma under ';', so that its output can
 * be read again.
 */
#include "values/register_map_csv.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <system_error>

#include "values/address_notation.h"
#include "values/csv_reader.h"
#include "values/csv_record.h"

namespace korvane::values {
namespace {

// The values index column_names and Header::at, so both lists must keep the same order;
// write_register_map() lays out its fields in that order too.
enum class Column { slave, table, address, name, format, order, factor, offset, unit, decimals };

constexpr std::array<std::string_view, 10> column_names{
    "slave", "table", "address", "name", "format", "order", "factor", "offset", "unit", "decimals"};
constexpr std::size_t column_count = column_names.size();

constexpr std::string_view line_end = "\r\n";
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 text stay as they are.
std::string lowered(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return lower;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Unlike std::isdigit, this takes a negative char, as UTF-8 bytes can be, without undefined
// behavior.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string all_column_names() {
    std::string names;
    for (const std::string_view name : column_names)
        names += (names.empty() ? "" : ", ") + std::string(name);
    return names;
}

// "Unsigned, Signed, ... or ASCII".
template <class Item, std::size_t count>
std::string choices(const std::array<Item, count>& items) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // The last item is joined with "or": three items A, B and C give "A, B or C".
        if (i > 0)
            text += i + 1 == count ? " or " : ", ";
        text += std::string(name_of(items[i]));
    }
    return text;
}

template <class Item, std::size_t count>
std::optional<Item> named_in_any_case(const std::array<Item, count>& items, std::string_view name) {
    const std::string lower = lowered(name);
    for (const Item item : items)
        if (lowered(name_of(item)) == lower)
            return item;
    return std::nullopt;
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// A whole number of digits up to `largest`.
std::optional<int> small_number(std::string_view text, int largest) {
    // At most six digits, so the value is 999999 at most and cannot overflow an int. A sign, a
    // space or a seventh digit is refused, even when the extra digits are leading zeros.
    if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), is_digit))
        return std::nullopt;
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > largest)
        return std::nullopt;
    return value;
}

// A finite number with a point for decimals, or under ';' a comma.
std::optional<double> number_of(std::string_view text, char separator, bool& comma) {
    // `comma` is set only when a comma is refused because the separator isn't ';', so that the
    // caller can give a more useful reason. Under ';', "1,5" reads as 1.5, while "1.234,5" and
    // "1,234,5" are refused without setting it.
    std::string pointed(text);
    comma = false;
    if (std::count(pointed.begin(), pointed.end(), ',') > 0) {
        if (separator != ';' || std::count(pointed.begin(), pointed.end(), ',') > 1 ||
            pointed.find('.') != std::string::npos) {
            comma = separator != ';';
            return std::nullopt;
        }
        std::replace(pointed.begin(), pointed.end(), ',', '.');
    }
    std::string_view digits = pointed;
    // std::from_chars takes no leading '+', so the sign is removed here and put back at the end.
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+'))
        digits.remove_prefix(1);
    // Keeps out "inf" and "nan", which std::from_chars would accept, and a second sign as in
    // "+-5".
    if (digits.empty() || !(is_digit(digits[0]) || digits[0] == '.'))
        return std::nullopt;
    double value = 0;
    const auto [stop, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                            std::chars_format::general);
    // The whole text must be used up, so "1.5x" is refused; "1e999" fails as out of range.
    if (ec != std::errc{} || stop != digits.data() + digits.size() || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

// The shortest text that reads back as the same double; under ';' with a
// decimal comma.
std::string number_text(double value, char separator) {
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room and its error code needs no check.
    std::array<char, 32> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    std::string text(buffer.data(), end);
    if (separator == ';')
        std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

// For each Column, the position of its field in a line; none when the header doesn't name it.
struct Header {
    std::array<std::optional<std::size_t>, column_count> at{};
};

// A line as an entry, or the reason it is none.
struct LineEntry {
    RegisterKey key;
    RegisterEntry entry;
    std::string reason;
};

// An empty `reason` means success. After a refusal the key and entry may be half filled, so the
// reason must be looked at first.
LineEntry entry_of(const CsvRecord& record, const Header& header, char separator) {
    const auto field = [&](Column column) -> std::string_view {
        const auto index = header.at[std::size_t(column)];
        // A column the header lacks and a line too short to reach it both read as empty, which
        // leaves the default: slave 1, holding register, unsigned16 and so on.
        if (!index || *index >= record.fields.size())
            return {};
        return record.fields[*index];
    };
    const auto word = [&](Column column) { return trimmed(field(column)); };
    LineEntry line;
    const auto refuse = [&line](std::string reason) {
        line.reason = std::move(reason);
        return line;
    };

    if (const std::string_view slave = word(Column::slave); !slave.empty()) {
        const std::optional<int> value = small_number(slave, max_slave);
        if (!value)
            return refuse("slave " + quoted(slave) + ": takes 0 to " + std::to_string(max_slave));
        line.key.slave = *value;
    }
    if (const std::string_view table = word(Column::table); !table.empty()) {
        const std::optional<Table> value = table_named(table);
        if (!value) {
            return refuse("table " + quoted(table) +
                          ": takes coil, discrete input, input register or holding register");
        }
        line.key.table = *value;
    }
    const std::string_view address = word(Column::address);
    if (address.empty())
        return refuse("no address: a line needs the register's protocol address");
    // Comes after the table, which the parser needs. The default notation is used whatever the
    // user has chosen elsewhere, so a file reads the same everywhere.
    const ParsedAddress parsed = parse_address(AddressNotation{}, line.key.table, address);
    if (!parsed.ok()) {
        return refuse("address " + quoted(address) +
                      ": takes a protocol address, 0 to 65535 or 0x0000 to 0xFFFF");
    }
    line.key.address = parsed.address;

    // Taken with field(), not word(): spaces around a name or a unit are part of it and are kept.
    line.entry.name = std::string(field(Column::name));
    if (const std::string_view format = word(Column::format); !format.empty()) {
        const std::optional<Format> value = named_in_any_case(all_formats, format);
        if (!value)
            return refuse("format " + quoted(format) + ": takes " + choices(all_formats));
        line.entry.format = *value;
    }
    if (const std::string_view order = word(Column::order); !order.empty()) {
        const std::optional<WordOrder> value = named_in_any_case(all_orders, order);
        if (!value)
            return refuse("order " + quoted(order) + ": takes " + choices(all_orders));
        line.entry.order = *value;
    }
    // Shared by the factor and the offset; number_of() clears it at the start of each call, so one
    // doesn't affect the other.
    bool comma = false;
    const std::string comma_hint = ": use a point for decimals, not a comma";
    if (const std::string_view factor = word(Column::factor); !factor.empty()) {
        const std::optional<double> value = number_of(factor, separator, comma);
        if (comma)
            return refuse("factor " + quoted(factor) + comma_hint);
        // Catches "-0" too, since negative zero compares equal to 0.
        if (!value || *value == 0)
            return refuse("factor " + quoted(factor) + ": takes any number but 0");
        line.entry.scale.factor = *value;
    }
    if (const std::string_view offset = word(Column::offset); !offset.empty()) {
        const std::optional<double> value = number_of(offset, separator, comma);
        if (comma)
            return refuse("offset " + quoted(offset) + comma_hint);
        if (!value)
            return refuse("offset " + quoted(offset) + ": takes a number");
        line.entry.scale.offset = *value;
    }
    line.entry.scale.unit = std::string(field(Column::unit));
    if (const std::string_view decimals = word(Column::decimals); !decimals.empty()) {
        const std::optional<int> value = small_number(decimals, max_decimals);
        if (!value) {
            return refuse("decimals " + quoted(decimals) + ": takes 0 to " +
                          std::to_string(max_decimals) +
                          ", or nothing for as many as the value needs");
        }
        line.entry.scale.decimals = *value;
    }
    // Left to the end because it weighs fields against each other: a coil with format Float32
    // passes each check above and is refused only here.
    if (std::string error = entry_error(line.key, line.entry); !error.empty())
        return refuse(std::move(error));
    return line;
}

// Keeps the first problems and only counts the rest, so a large broken file cannot grow the list
// without bound.
void add_problem(MapRead& read, std::size_t line, std::string reason) {
    if (read.problems.size() < max_reported_problems)
        read.problems.push_back({line, std::move(reason)});
    else
        ++read.problems_left_out;
}

std::string key_text(const RegisterKey& key) {
    return "slave " + std::to_string(key.slave) + ", " + std::string(name_of(key.table)) + " " +
           std::to_string(key.address);
}

}  // namespace

MapRead read_register_map(std::string_view text) {
    MapRead read;
    const char separator = detect_separator(text);
    CsvReader reader(text, separator);
    std::optional<CsvRecord> first = reader.next();
    // Stops at the first line that is unreadable or has content, so a broken line isn't skipped in
    // search of a header.
    while (first && first->ok() && first->blank())
        first = reader.next();
    const std::string wanted =
        "the first line must name the columns, address among them (" + all_column_names() + ")";
    if (!first) {
        read.error = "no lines: " + wanted;
        return read;
    }
    if (!first->ok()) {
        read.error = "the first line cannot be read: " + first->error;
        return read;
    }
    Header header;
    for (std::size_t i = 0; i < first->fields.size(); ++i) {
        const std::string name = lowered(trimmed(first->fields[i]));
        const auto known = std::find(column_names.begin(), column_names.end(), name);
        // An unknown column is passed over, so a file with extra columns can still be read.
        if (known == column_names.end())
            continue;
        // A column named twice is an error for the whole file, since either field could be the one
        // meant.
        auto& at = header.at[std::size_t(known - column_names.begin())];
        if (at) {
            read.error = "the first line names the column " + name + " twice";
            return read;
        }
        at = i;
    }
    if (!header.at[std::size_t(Column::address)]) {
        read.error = wanted;
        return read;
    }

    // Holds accepted lines only: a key on a refused line can still be set by a later one.
    std::map<RegisterKey, std::size_t> first_line_of;
    while (std::optional<CsvRecord> record = reader.next()) {
        if (!record->ok()) {
            add_problem(read, record->line, record->error);
            continue;
        }
        if (record->blank())
            continue;
        LineEntry line = entry_of(*record, header, separator);
        if (!line.reason.empty()) {
            add_problem(read, record->line, std::move(line.reason));
            continue;
        }
        // Needed before set(), which would silently replace the entry. The first line with a key
        // wins, and the problem names that line.
        if (const auto earlier = first_line_of.find(line.key); earlier != first_line_of.end()) {
            add_problem(
                read, record->line,
                key_text(line.key) + " is on line " + std::to_string(earlier->second) + " already");
            continue;
        }
        // Duplicates are gone by now, so failure means the map is full. Reading stops there, as
        // each further new key would fail as well; the entries read so far are kept.
        if (!read.map.set(line.key, std::move(line.entry))) {
            add_problem(read, record->line,
                        "the map holds at most " + std::to_string(RegisterMap::max_entries) +
                            " registers: this line and the ones after it are not read");
            break;
        }
        // Only line.entry was moved from above; the key is still whole.
        first_line_of.emplace(line.key, record->line);
    }
    return read;
}

std::string problem_text(const LineProblem& problem) {
    return "line " + std::to_string(problem.line) + ": " + problem.reason;
}

std::string problems_text(const MapRead& read) {
    std::string text;
    for (const LineProblem& problem : read.problems)
        text += (text.empty() ? "" : "\n") + problem_text(problem);
    // Ends the list with "and 1 more line" or, for three, "and 3 more lines".
    if (read.problems_left_out > 0) {
        text += "\nand " + std::to_string(read.problems_left_out) + " more line" +
                (read.problems_left_out == 1 ? "" : "s");
    }
    return text;
}

std::string write_register_map(const RegisterMap& map, char separator) {
    std::string out(byte_order_mark);
    for (std::size_t i = 0; i < column_count; ++i) {
        if (i > 0)
            out += separator;
        out += column_names[i];
    }
    out += line_end;
    for (const auto& [key, entry] : map.entries()) {
        // Must follow the order of column_names, which the header line was written from. The map's
        // own order makes equal maps give the same text.
        const std::array<std::string, column_count> fields{
            std::to_string(key.slave),
            std::string(name_of(key.table)),
            std::to_string(key.address),
            entry.name,
            std::string(name_of(entry.format)),
            std::string(name_of(entry.order)),
            number_text(entry.scale.factor, separator),
            number_text(entry.scale.offset, separator),
            entry.scale.unit,
            entry.scale.decimals ? std::to_string(*entry.scale.decimals) : std::string(),
        };
        for (std::size_t i = 0; i < column_count; ++i) {
            if (i > 0)
                out += separator;
            // Names and units are free text, and a decimal comma can appear in numbers, so each
            // field goes through csv_field() with the separator in use.
            out += csv_field(fields[i], separator);
        }
        out += line_end;
    }
    return out;
}

}  // namespace korvane::values
