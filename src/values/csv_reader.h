#pragma once
// Reading CSV as RFC 4180 writes it, one record at a time: fields between
// separators, a record to a line end (CR LF, LF or CR), a field in double
// quotes holding separators, quotes (doubled) and line breaks. Leniencies,
// for what spreadsheets and hands write: blanks around an unquoted field are
// dropped (a quoted field is kept exactly), blanks around the quotes are
// ignored, a quote inside an unquoted field is kept as a character, a UTF-8
// byte order mark at the start is skipped, and the last line needs no line
// end. A record that breaks the rules is told with its line and skipped to
// its line's end, so that the records after it are read.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::values {

struct CsvRecord {
    std::size_t line = 0;  // where it begins, from 1
    std::vector<std::string> fields;
    // Empty when the record was read; else why not (its fields then are
    // what was read before the fault).
    std::string error;
    bool ok() const { return error.empty(); }
    // An empty line, or one of separators and blanks only.
    bool blank() const;
};

// ';' where the first line that is not blank holds more semicolons than
// commas outside quotes (a spreadsheet's CSV in much of Europe), else ','.
char detect_separator(std::string_view text);

class CsvReader {
public:
    // The text is not copied: it must outlive the reader.
    CsvReader(std::string_view text, char separator);
    // The next record; none at the end of the text.
    std::optional<CsvRecord> next();

private:
    bool at_end() const { return at_ >= text_.size(); }
    // Past a line end at `at_`, if there is one.
    bool skip_line_end();
    void skip_blanks();
    void skip_rest_of_line();

    std::string_view text_;
    char separator_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
};

}  // namespace korvane::values
