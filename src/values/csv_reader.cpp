/*
 * Splits CSV text held by the caller into records, one per call of next(), keeping a position and
 * a line count between calls. A quoted and an unquoted branch each read one field, then meet where
 * the field is stored and the separator or line end is taken. The line count moves only in
 * skip_line_end, so a line break, even one inside quotes, must be passed through it to keep the
 * reported lines right. detect_separator needs no reader and can be run first on the same text.
 */
#include "values/csv_reader.h"

#include <algorithm>

namespace korvane::values {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

std::string_view without_mark(std::string_view text) {
    if (text.substr(0, byte_order_mark.size()) == byte_order_mark)
        text.remove_prefix(byte_order_mark.size());
    return text;
}

}  // namespace

bool CsvRecord::blank() const {
    return std::all_of(fields.begin(), fields.end(), [](const std::string& field) {
        return std::all_of(field.begin(), field.end(), is_blank);
    });
}

// The count stops at the first line end outside quotes. The line a;b;"1,5" has two semicolons and
// no comma that counts, so it gives ';'. A tie, as in a;b,c, gives ',', and so does empty text.
char detect_separator(std::string_view text) {
    text = without_mark(text);
    // Blank lines above the first are passed over, as the reader's users do.
    text.remove_prefix(std::min(text.find_first_not_of(" \t\r\n"), text.size()));
    std::size_t commas = 0;
    std::size_t semicolons = 0;
    bool quoted = false;
    for (const char c : text) {
        // A doubled quote flips the state twice and so leaves it as it was.
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && is_line_end(c))
            break;
        else if (!quoted && c == ',')
            ++commas;
        else if (!quoted && c == ';')
            ++semicolons;
    }
    return semicolons > commas ? ';' : ',';
}

CsvReader::CsvReader(std::string_view text, char separator)
    : text_(without_mark(text)), separator_(separator) {}

bool CsvReader::skip_line_end() {
    if (at_end() || !is_line_end(text_[at_]))
        return false;
    // CR LF counts as one line: the CR is passed here, the LF below.
    if (text_[at_] == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n')
        ++at_;
    ++at_;
    ++line_;
    return true;
}

void CsvReader::skip_blanks() {
    while (!at_end() && is_blank(text_[at_]))
        ++at_;
}

void CsvReader::skip_rest_of_line() {
    while (!at_end() && !is_line_end(text_[at_]))
        ++at_;
    skip_line_end();
}

std::optional<CsvRecord> CsvReader::next() {
    if (at_end())
        return std::nullopt;
    CsvRecord record;
    record.line = line_;
    while (true) {
        skip_blanks();
        std::string field;
        if (!at_end() && text_[at_] == '"') {
            // Line breaks inside the field move line_ on, so the opening line is kept for the
            // error.
            const std::size_t opened_on = line_;
            ++at_;
            bool closed = false;
            while (!at_end()) {
                const char c = text_[at_];
                if (c == '"') {
                    if (at_ + 1 < text_.size() && text_[at_ + 1] == '"') {
                        field += '"';
                        at_ += 2;
                        continue;
                    }
                    ++at_;
                    closed = true;
                    break;
                }
                if (is_line_end(c)) {
                    // Kept as written; the line count goes on.
                    const std::size_t from = at_;
                    skip_line_end();
                    field.append(text_.substr(from, at_ - from));
                    continue;
                }
                field += c;
                ++at_;
            }
            // The search for the closing quote has used up the text, so the next call gives no
            // record.
            if (!closed) {
                record.fields.push_back(std::move(field));
                record.error =
                    "the quote opened on line " + std::to_string(opened_on) + " is not closed";
                return record;
            }
            skip_blanks();
            if (!at_end() && text_[at_] != separator_ && !is_line_end(text_[at_])) {
                record.fields.push_back(std::move(field));
                record.error =
                    "a quoted field goes on after its closing quote: a quote inside a quoted "
                    "field is written twice (\"\")";
                // For "a"b,c the record holds the field a and the error, and the next call begins
                // on the following line.
                skip_rest_of_line();
                return record;
            }
        } else {
            const std::size_t from = at_;
            while (!at_end() && text_[at_] != separator_ && !is_line_end(text_[at_]))
                ++at_;
            std::string_view unquoted = text_.substr(from, at_ - from);
            while (!unquoted.empty() && is_blank(unquoted.back()))
                unquoted.remove_suffix(1);
            field = std::string(unquoted);
        }
        record.fields.push_back(std::move(field));
        if (!at_end() && text_[at_] == separator_) {
            // Another field follows a separator even at the end of the text: "a," gives two
            // fields, the second empty.
            ++at_;
            continue;
        }
        skip_line_end();
        return record;
    }
}

}  // namespace korvane::values
