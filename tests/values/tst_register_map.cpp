// The register map and its CSV: what an entry may hold, merging an import
// into what is there, the RFC 4180 reader (quotes, separators, line ends,
// the byte order mark, a broken record among good ones), a map read from
// CSV with the defaults, the separators, the reasons for each line not taken
// and the texts that name them, and written and read back unchanged.
#include <string>
#include <vector>

#include "doctest_support.h"
#include "values/csv_reader.h"
#include "values/register_map.h"
#include "values/register_map_csv.h"

using namespace korvane::values;
using korvane::test::for_each_row;

namespace doctest {
// Lets doctest print a LineProblem in words when a CHECK on one fails. It has to stand before the
// first CHECK that compares them, since a template may not be specialized after it has been used.
// The temporary behind c_str() lives until the return statement ends, and doctest's String has
// copied the characters by then.
template <>
struct StringMaker<LineProblem> {
    static String convert(const LineProblem& problem) { return problem_text(problem).c_str(); }
};
}  // namespace doctest

namespace {

// Takes plain ints so that rows can carry values outside the range, such as slave -1 or address
// 65536. The braces allow no narrowing, so such a value reaches entry_error as given instead of
// being wrapped into range on the way.
RegisterKey key(int slave, Table table, int address) {
    return RegisterKey{slave, table, address};
}

// The default arguments are the same as what read_register_map gives for columns left empty:
// Unsigned, ABCD, factor 1, offset 0, no unit, no decimals. That is why entry("") can stand below
// for a line with nothing but an address.
RegisterEntry entry(std::string name, Format format = Format::unsigned16,
                    WordOrder order = WordOrder::abcd, Scale scale = {}) {
    return RegisterEntry{std::move(name), format, order, std::move(scale)};
}

constexpr Table holding = Table::holding_registers;
constexpr Table input = Table::input_registers;
constexpr Table coils = Table::coils;
constexpr Table discrete = Table::discrete_inputs;

const std::string header = "slave,table,address,name,format,order,factor,offset,unit,decimals\r\n";

}  // namespace

// Most limits are tried on both sides, the last value taken and the first one refused, because an
// error by one would show nowhere else. The messages are compared whole, so a change of wording in
// entry_error has to be made here too.
TEST_CASE("entry_error: what an entry may hold") {
    struct Row {
        std::string name;
        RegisterKey key;
        RegisterEntry entry;
        // Empty where the entry may be held.
        std::string error;
    };
    // An entry has to fit with all its registers, not just its first. A Float32 at 65534 fills
    // 65534 and 65535 and is taken; a Float64 at 65533 would run to 65533 + 3 = 65536 and is
    // refused. A coil is one bit, so it fits at 65535, but a format other than Unsigned is refused
    // for it and for a discrete input in these rows.
    const std::vector<Row> rows{
        {"a plain register", key(1, holding, 0), entry("a"), ""},
        {"slave 0", key(0, holding, 0), entry("a"), ""},
        {"slave 255", key(255, holding, 0), entry("a"), ""},
        {"slave 256", key(256, holding, 0), entry("a"), "slave takes 0 to 255"},
        {"slave -1", key(-1, holding, 0), entry("a"), "slave takes 0 to 255"},
        {"address 65535", key(1, holding, 65535), entry("a"), ""},
        {"address 65536", key(1, holding, 65536), entry("a"), "the address takes 0 to 65535"},
        {"address -1", key(1, input, -1), entry("a"), "the address takes 0 to 65535"},
        {"Float32 at 65534", key(1, holding, 65534), entry("a", Format::float32), ""},
        {"Float32 at 65535", key(1, holding, 65535), entry("a", Format::float32),
         "a Float32 at address 65535 needs 2 registers: the last address is 65535"},
        {"Float64 at 65533", key(1, input, 65533), entry("a", Format::float64),
         "a Float64 at address 65533 needs 4 registers: the last address is 65535"},
        {"a coil at 65535", key(1, coils, 65535), entry("a"), ""},
        {"a coil in Float32", key(1, coils, 0), entry("a", Format::float32),
         "a coil is one bit: format Float32 is for registers"},
        {"a discrete input in Signed", key(1, discrete, 0), entry("a", Format::signed16),
         "a discrete input is one bit: format Signed is for registers"},
        {"factor 0", key(1, holding, 0),
         entry("a", Format::unsigned16, WordOrder::abcd, Scale{0, 0, {}, ""}),
         "the factor takes any number but 0"},
    };
    for_each_row(rows, [](const Row& row) { CHECK(entry_error(row.key, row.entry) == row.error); });
    // The width counts registers: an Int64 of 64 bits takes four of 16. ASCII text counts as one
    // register per entry, and a coil counts as 1 as well, so a caller can step through addresses
    // by width in either kind of table.
    CHECK(width_of(key(1, holding, 0), entry("", Format::int64)) == 4);
    CHECK(width_of(key(1, holding, 0), entry("", Format::ascii)) == 1);
    CHECK(width_of(key(1, coils, 0), entry("")) == 1);
}

// Slave, table and address together identify an entry, which is why address 100 is set three times
// here without one replacing another.
TEST_CASE("RegisterMap: set, find, erase, and an import merged in") {
    RegisterMap map;
    CHECK(map.empty());
    CHECK(map.set(key(1, holding, 100), entry("voltage")));
    CHECK(map.set(key(1, input, 100), entry("current")));
    CHECK(map.set(key(2, holding, 100), entry("other slave")));
    // REQUIRE ends the test case on failure, so the lines below never read a name through a null
    // pointer.
    REQUIRE(map.find(key(1, holding, 100)) != nullptr);
    CHECK(map.find(key(1, holding, 100))->name == "voltage");
    CHECK(map.find(key(1, input, 100))->name == "current");
    CHECK(map.find(key(1, holding, 101)) == nullptr);
    CHECK(map.find(key(3, holding, 100)) == nullptr);
    // Setting a key the map has replaces its entry and still returns true, so the result tells
    // whether the entry was stored, not whether the key was new. The size stays at 3.
    CHECK(map.set(key(1, holding, 100), entry("supply voltage")));
    CHECK(map.find(key(1, holding, 100))->name == "supply voltage");
    CHECK(map.size() == 3);
    CHECK(map.erase(key(2, holding, 100)));
    // A second erase of the same key returns false, as there is nothing left to take out.
    CHECK_FALSE(map.erase(key(2, holding, 100)));
    CHECK(map.size() == 2);

    // By slave, table (coils first), then address.
    RegisterMap ordered;
    // Set in the reverse of the expected order, so the order of insertion cannot pass for the
    // sorted one. The coil at address 9 has to come before the holding register at address 1,
    // which shows that the table counts before the address.
    ordered.set(key(2, coils, 0), entry("d"));
    ordered.set(key(1, holding, 5), entry("c"));
    ordered.set(key(1, holding, 1), entry("b"));
    ordered.set(key(1, coils, 9), entry("a"));
    std::vector<std::string> names;
    for (const auto& [k, e] : ordered.entries())
        names.push_back(e.name);
    CHECK(names == std::vector<std::string>{"a", "b", "c", "d"});

    RegisterMap imported;
    imported.set(key(1, holding, 100), entry("imported voltage"));
    imported.set(key(1, holding, 200), entry("imported power"));
    // Of the two imported keys, holding register 100 is in the map and 200 is not, so one is
    // shared.
    CHECK(map.shared_keys(imported) == 1);

    // Each merge works on its own copy, since a merge changes the map it is called on and the
    // second would otherwise start from the result of the first.
    RegisterMap kept = map;
    // The result counts entries that found no room. The shared entry passed over under keep is not
    // among them, so the count is 0 although the imported voltage was not taken.
    CHECK(kept.merge(imported, RegisterMap::OnShared::keep) == 0);
    CHECK(kept.size() == 3);
    CHECK(kept.find(key(1, holding, 100))->name == "supply voltage");
    CHECK(kept.find(key(1, holding, 200))->name == "imported power");

    RegisterMap replaced = map;
    CHECK(replaced.merge(imported, RegisterMap::OnShared::replace) == 0);
    // Two entries and two imported ones with one key in common make 2 + 2 - 1 = 3. Replacing
    // touches just the shared key: the input register at the same address keeps its name.
    CHECK(replaced.size() == 3);
    CHECK(replaced.find(key(1, holding, 100))->name == "imported voltage");
    CHECK(replaced.find(key(1, input, 100))->name == "current");
}

TEST_CASE("RegisterMap holds at most max_entries") {
    RegisterMap map;
    // One slave's holding registers give 65536 keys, fewer than the limit of 100000, so the count
    // runs on into the next slave: i = 65536 becomes slave 1, address 0, and the last, 99999,
    // slave 1, address 34463. Slaves from 2 up stay unused, which makes the keys at 200 to 202
    // below new ones.
    for (int i = 0; i < int(RegisterMap::max_entries); ++i)
        REQUIRE(map.set(key(i / 65536, holding, i % 65536), entry("")));
    CHECK_FALSE(map.set(key(200, holding, 0), entry("one too many")));
    CHECK(map.size() == RegisterMap::max_entries);
    // A refused set leaves nothing behind.
    CHECK(map.find(key(200, holding, 0)) == nullptr);
    // A key it has may still change.
    CHECK(map.set(key(0, holding, 0), entry("changed")));
    CHECK(map.find(key(0, holding, 0))->name == "changed");

    RegisterMap more;
    more.set(key(0, holding, 1), entry("shared"));
    more.set(key(201, holding, 0), entry("new"));
    more.set(key(202, holding, 0), entry("new"));
    // In a full map the shared key can still be replaced, since that needs no room, while the two
    // new keys cannot be added. The 2 is the number of entries left out.
    CHECK(map.merge(more, RegisterMap::OnShared::replace) == 2);
    CHECK(map.find(key(0, holding, 1))->name == "shared");
}

// The choice has to be made before the text is split into records, so detect_separator keeps track
// of quotes by itself.
TEST_CASE("detect_separator: from the first line, outside quotes") {
    struct Row {
        std::string name;
        std::string text;
        char separator;
    };
    // The separator seen more often wins, and a tie or none at all gives the comma. In the row
    // with a quoted line break, the break does not end the first line: it holds two semicolons and
    // no comma, and the four commas on the line after it do not count. Blank lines at the start
    // are passed over until one has text.
    const std::vector<Row> rows{
        {"commas", "slave,table,address\r\n1;2;3;4\r\n", ','},
        {"semicolons", "slave;table;address\r\n1,2,3,4\r\n", ';'},
        {"more semicolons", "a;b,c;d", ';'},
        {"more commas", "a,b;c,d", ','},
        {"as many: the comma", "a;b,c", ','},
        {"none: the comma", "address", ','},
        {"in quotes they do not count", "\"a;b;c\",d", ','},
        {"a quoted line break", "\"a\nb\";c;d\ne,f,g,h,i", ';'},
        {"after a byte order mark",
         "\xEF\xBB\xBF"
         "slave;address",
         ';'},
        {"empty", "", ','},
        {"blank lines before it", "\r\n  \r\nslave;address", ';'},
    };
    for_each_row(rows, [](const Row& row) { CHECK(detect_separator(row.text) == row.separator); });
}

TEST_CASE("CsvReader: RFC 4180 records, with the leniencies") {
    struct Expected {
        // The line the record starts on, which differs from its position in the list once a quoted
        // field spans lines.
        std::size_t line;
        std::vector<std::string> fields;
        // The fields are compared even where this is set, so a row for a broken record lists what
        // was read up to the trouble.
        std::string error;
    };
    struct Row {
        std::string name;
        std::string text;
        char separator;
        std::vector<Expected> records;
    };
    // The row that uses this adds the number of the line where the quote was opened, not the one
    // where the text ran out.
    const std::string unclosed = "the quote opened on line ";
    const std::string goes_on =
        "a quoted field goes on after its closing quote: a quote inside a quoted field is "
        "written twice (\"\")";
    const std::vector<Row> rows{
        {"CR LF", "a,b,c\r\n1,2,3\r\n", ',', {{1, {"a", "b", "c"}, ""}, {2, {"1", "2", "3"}, ""}}},
        {"LF", "a,b\n1,2\n", ',', {{1, {"a", "b"}, ""}, {2, {"1", "2"}, ""}}},
        {"CR", "a,b\r1,2\r", ',', {{1, {"a", "b"}, ""}, {2, {"1", "2"}, ""}}},
        {"no line end at the end", "a,b\r\n1,2", ',', {{1, {"a", "b"}, ""}, {2, {"1", "2"}, ""}}},
        {"empty fields",
         "a,,c\r\n,\r\nx,",
         ',',
         {{1, {"a", "", "c"}, ""}, {2, {"", ""}, ""}, {3, {"x", ""}, ""}}},
        {"an empty line", "a\r\n\r\nb", ',', {{1, {"a"}, ""}, {2, {""}, ""}, {3, {"b"}, ""}}},
        {"a comma in quotes", "\"a,b\",c", ',', {{1, {"a,b", "c"}, ""}}},
        {"a doubled quote", "\"say \"\"hi\"\"\",x", ',', {{1, {"say \"hi\"", "x"}, ""}}},
        {"only a doubled quote", "\"\"\"\"", ',', {{1, {"\""}, ""}}},
        {"an empty quoted field", "\"\",x", ',', {{1, {"", "x"}, ""}}},
        {"a line break in quotes, kept, and counted",
         "\"one\r\ntwo\",x\r\n\"3\n4\",y\r\nz",
         ',',
         {{1, {"one\r\ntwo", "x"}, ""}, {3, {"3\n4", "y"}, ""}, {5, {"z"}, ""}}},
        {"blanks around unquoted fields go", "  a , b\t,c  ", ',', {{1, {"a", "b", "c"}, ""}}},
        {"blanks in quotes stay, around them go", " \" a \" , b", ',', {{1, {" a ", "b"}, ""}}},
        {"a quote inside an unquoted field is a character",
         "ab\"c,d",
         ',',
         {{1, {"ab\"c", "d"}, ""}}},
        {"a byte order mark",
         "\xEF\xBB\xBF"
         "a,b",
         ',',
         {{1, {"a", "b"}, ""}}},
        {"semicolons, commas inside", "a;1,5;\"x;y\"", ';', {{1, {"a", "1,5", "x;y"}, ""}}},
        {"text after a closing quote: that line only",
         "\"a\"b,c\r\nd,e",
         ',',
         {{1, {"a"}, goes_on}, {2, {"d", "e"}, ""}}},
        {"a quote left open: to the end",
         "a,b\r\n\"c,d\r\ne,f",
         ',',
         {{1, {"a", "b"}, ""}, {2, {"c,d\r\ne,f"}, unclosed + "2 is not closed"}}},
        {"nothing", "", ',', {}},
    };
    for_each_row(rows, [](const Row& row) {
        CsvReader reader(row.text, row.separator);
        std::vector<CsvRecord> records;
        // The reader hands out one record at a time and ends with an empty result. A record with
        // an error does not end the loop, which is how the good line after a broken one is
        // reached.
        while (auto record = reader.next())
            records.push_back(*record);
        // The loop below indexes both lists by the same number, so it must not start when their
        // lengths differ.
        REQUIRE(records.size() == row.records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            INFO("record ", i);
            CHECK(records[i].line == row.records[i].line);
            CHECK(records[i].fields == row.records[i].fields);
            CHECK(records[i].error == row.records[i].error);
        }
    });
    // Filled by hand because the reader strips blanks around unquoted fields, and blank() has to
    // see through spaces and tabs that are still there, as they are in a quoted field. One field
    // with text is enough to make the record count.
    CsvRecord blanks;
    blanks.fields = {"", "  ", "\t"};
    CHECK(blanks.blank());
    blanks.fields.push_back("x");
    CHECK_FALSE(blanks.blank());
}

TEST_CASE("read_register_map: the columns, the defaults and the separators") {
    struct Row {
        std::string name;
        std::string text;
        std::vector<std::pair<RegisterKey, RegisterEntry>> entries;
    };
    // In order: factor, offset, decimals, unit. Decimals left as {} in the rows below means that
    // no number was given, which is not the same as 0.
    const Scale volts{0.1, 0, 1, "V"};
    // The slave is 1 and the table holding registers when their columns are empty, missing or
    // beyond the end of a short line. Columns are found by name, so their order is free. With
    // semicolons as the separator a comma can serve as the decimal sign: "0,5" gives 0.5 and
    // "-1,25" gives -1.25. Under commas an unquoted 0,5 would be two fields.
    const std::vector<Row> rows{
        {"every column",
         header + "1,holding register,3012,Supply voltage,Unsigned,ABCD,0.1,0,V,1\r\n",
         {{key(1, holding, 3012),
           entry("Supply voltage", Format::unsigned16, WordOrder::abcd, volts)}}},
        {"only the address: the defaults", "address\r\n7\r\n", {{key(1, holding, 7), entry("")}}},
        {"empty fields: the defaults",
         header + ",,7,,,,,,,\r\n",
         {{key(1, holding, 7), entry("")}}},
        {"a short line: the defaults", header + "2,coil,5\r\n", {{key(2, coils, 5), entry("")}}},
        {"any order, any case, blanks around names, other columns ignored",
         " Unit ,ADDRESS,comment,Table,Factor,Name,Decimals,Slave,Offset,Order,Format\r\n"
         "°C,0x10,ignored,Input Registers,0.01,Oil temperature,2,3,-273.15,cdab,float32\r\n",
         {{key(3, input, 16), entry("Oil temperature", Format::float32, WordOrder::cdab,
                                    Scale{0.01, -273.15, 2, "°C"})}}},
        {"every table",
         "table,address\r\ncoil,1\r\ndiscrete input,2\r\ninput register,3\r\n"
         "holding register,4\r\n",
         {{key(1, coils, 1), entry("")},
          {key(1, discrete, 2), entry("")},
          {key(1, input, 3), entry("")},
          {key(1, holding, 4), entry("")}}},
        {"semicolons and decimal commas",
         "slave;table;address;name;factor;offset\r\n1;input register;100;Flow, main;0,5;-1,25\r\n",
         {{key(1, input, 100),
           entry("Flow, main", Format::unsigned16, WordOrder::abcd, Scale{0.5, -1.25, {}, ""})}}},
        {"semicolons, a point still does",
         "address;factor\r\n1;0.5\r\n",
         {{key(1, holding, 1),
           entry("", Format::unsigned16, WordOrder::abcd, Scale{0.5, 0, {}, ""})}}},
        {"quoted names keep commas, quotes, line breaks and blanks",
         "address,name,unit\r\n1,\"Pump, \"\"A\"\"\r\nmain\",\" m3/h \"\r\n",
         {{key(1, holding, 1), entry("Pump, \"A\"\r\nmain", Format::unsigned16, WordOrder::abcd,
                                     Scale{1, 0, {}, " m3/h "})}}},
        {"an exponent and a sign",
         "address,factor,offset\r\n1,1e-3,+2.5\r\n",
         {{key(1, holding, 1),
           entry("", Format::unsigned16, WordOrder::abcd, Scale{0.001, 2.5, {}, ""})}}},
        {"blank lines and lines of separators only",
         "\r\naddress;name\r\n\r\n1;a\r\n;\r\n  ;  \r\n2;b\r\n\r\n",
         {{key(1, holding, 1), entry("a")}, {key(1, holding, 2), entry("b")}}},
        {"a byte order mark",
         "\xEF\xBB\xBF"
         "address,name\r\n1,a\r\n",
         {{key(1, holding, 1), entry("a")}}},
        {"a header alone", header, {}},
    };
    for_each_row(rows, [](const Row& row) {
        const MapRead read = read_register_map(row.text);
        CHECK(read.error == "");
        CHECK(read.problems == std::vector<LineProblem>{});
        // The expected entries go through a RegisterMap of their own so that both sides are keyed
        // and ordered alike. Equal sizes, with each expected key found, mean that nothing was
        // added either.
        RegisterMap expected;
        for (const auto& [k, e] : row.entries)
            expected.set(k, e);
        CHECK(read.map.size() == expected.size());
        for (const auto& [k, e] : expected.entries()) {
            INFO("slave ", k.slave, " address ", k.address);
            const RegisterEntry* got = read.map.find(k);
            // Points into read.map, which lives until the row is done. The REQUIRE guards the
            // comparisons below.
            REQUIRE(got != nullptr);
            CHECK(got->name == e.name);
            CHECK(got->format == e.format);
            CHECK(got->order == e.order);
            // Compared exactly, with no tolerance: the text 0.1 has to be read as the same double
            // the compiler makes of 0.1. The fields are checked one by one so that a failure tells
            // which of them differs.
            CHECK(got->scale.factor == e.scale.factor);
            CHECK(got->scale.offset == e.scale.offset);
            CHECK(got->scale.decimals == e.scale.decimals);
            CHECK(got->scale.unit == e.scale.unit);
        }
    });
}

// One bad line between two good ones: both good ones taken, the bad one
// named by its number and the reason.
TEST_CASE("read_register_map: a line that cannot be read, and why") {
    struct Row {
        std::string name;
        std::string line;
        std::string reason;
    };
    // Fields a row leaves out take their defaults, so each line has just the one fault it is named
    // for. A number out of range and a text that is no number get the same reason, with the field
    // quoted as it was read. The decimal comma has a reason of its own, as it is the mistake of a
    // file written for semicolons. Faults found by CsvReader and by entry_error are passed on in
    // their own words.
    const std::vector<Row> rows{
        {"slave 256", "256,holding register,1", "slave \"256\": takes 0 to 255"},
        {"slave not a number", "one,holding register,1", "slave \"one\": takes 0 to 255"},
        {"slave negative", "-1,,1", "slave \"-1\": takes 0 to 255"},
        {"table", "1,holding,1",
         "table \"holding\": takes coil, discrete input, input register or holding register"},
        {"no address", "1,coil,", "no address: a line needs the register's protocol address"},
        {"address 65536", "1,coil,65536",
         "address \"65536\": takes a protocol address, 0 to 65535 or 0x0000 to 0xFFFF"},
        {"address a PLC number's letters", "1,,4x0001",
         "address \"4x0001\": takes a protocol address, 0 to 65535 or 0x0000 to 0xFFFF"},
        {"format", "1,,1,,float",
         "format \"float\": takes Unsigned, Signed, Binary, Int32, UInt32, Float32, Int64, UInt64, "
         "Float64 or ASCII"},
        {"order", "1,,1,,,AB", "order \"AB\": takes ABCD, CDAB, BADC or DCBA"},
        {"factor 0", "1,,1,,,,0", "factor \"0\": takes any number but 0"},
        {"factor text", "1,,1,,,,x", "factor \"x\": takes any number but 0"},
        {"factor inf", "1,,1,,,,inf", "factor \"inf\": takes any number but 0"},
        {"factor with a comma under commas", "1,,1,,,,\"0,1\"",
         "factor \"0,1\": use a point for decimals, not a comma"},
        {"offset", "1,,1,,,,,abc", "offset \"abc\": takes a number"},
        {"offset with a comma", "1,,1,,,,,\"1,5\"",
         "offset \"1,5\": use a point for decimals, not a comma"},
        {"decimals 16", "1,,1,,,,,,,16",
         "decimals \"16\": takes 0 to 15, or nothing for as many as the value needs"},
        {"decimals a point", "1,,1,,,,,,,1.5",
         "decimals \"1.5\": takes 0 to 15, or nothing for as many as the value needs"},
        {"a Float32 past the last address", "1,,65535,,Float32",
         "a Float32 at address 65535 needs 2 registers: the last address is 65535"},
        {"a coil in Float32", "1,coil,5,,Float32",
         "a coil is one bit: format Float32 is for registers"},
        {"text after a closing quote", "1,,\"5\"x",
         "a quoted field goes on after its closing quote: a quote inside a quoted field is "
         "written twice (\"\")"},
        {"a register on line 2 already", "1,holding register,10,again",
         "slave 1, holding register 10 is on line 2 already"},
    };
    for_each_row(rows, [](const Row& row) {
        const std::string text = header + "1,holding register,10,first\r\n" + row.line +
                                 "\r\n1,input register,11,after\r\n";
        const MapRead read = read_register_map(text);
        CHECK(read.error == "");
        CHECK(read.problems == std::vector<LineProblem>{{3, row.reason}});
        CHECK(read.map.size() == 2);
        CHECK(read.map.find(key(1, holding, 10)) != nullptr);
        // For the repeated register this shows that the first line stands: its entry was not
        // overwritten by the one named "again".
        CHECK(read.map.find(key(1, holding, 10))->name == "first");
        CHECK(read.map.find(key(1, input, 11)) != nullptr);
    });
}

TEST_CASE("read_register_map: line numbers past a quoted line break, and the texts") {
    const std::string text = header +
                             "1,,1,\"two\r\nlines\"\r\n"  // lines 2 and 3
                             "1,,2,,Float99\r\n"          // line 4
                             "1,,3,good\r\n"
                             "1,,4,\"open\r\n";  // line 6, never closed
    const MapRead read = read_register_map(text);
    CHECK(read.error == "");
    // Addresses 1 and 3.
    CHECK(read.map.size() == 2);
    REQUIRE(read.problems.size() == 2);
    CHECK(read.problems[0].line == 4);
    CHECK(read.problems[1] == LineProblem{6, "the quote opened on line 6 is not closed"});
    // One problem to a line, with no line break after the last.
    CHECK(problems_text(read) ==
          "line 4: format \"Float99\": takes Unsigned, Signed, Binary, Int32, UInt32, Float32, "
          "Int64, UInt64, Float64 or ASCII\n"
          "line 6: the quote opened on line 6 is not closed");
    CHECK(problems_text(read_register_map(header + "1,,1\r\n")) == "");
}

TEST_CASE("read_register_map: the first 100 problems told, the rest counted") {
    std::string text = "address,name\r\n";
    for (int i = 0; i < 150; ++i)
        text += "x,bad\r\n";
    text += "5,good\r\n";
    const MapRead read = read_register_map(text);
    CHECK(read.problems.size() == max_reported_problems);
    CHECK(read.problems.front().line == 2);
    CHECK(read.problems.back().line == 101);
    CHECK(read.problems_left_out == 50);
    CHECK(read.map.size() == 1);
    const std::string told = problems_text(read);
    // Takes the last line of the text. With no line break in it, rfind gives npos, npos + 1 wraps
    // to 0, and the whole text would be compared.
    CHECK(told.substr(told.rfind('\n') + 1) == "and 50 more lines");
}

TEST_CASE("read_register_map: a map past max_entries stops there, and says so") {
    std::string text = "slave,address\r\n";
    // Two lines more than fit, to show that reading stops at the first of them: going on would
    // bring a second problem for the other.
    const int lines = int(RegisterMap::max_entries) + 2;
    for (int i = 0; i < lines; ++i)
        text += std::to_string(i / 65536) + "," + std::to_string(i % 65536) + "\r\n";
    const MapRead read = read_register_map(text);
    CHECK(read.map.size() == RegisterMap::max_entries);
    CHECK(read.problems ==
          std::vector<LineProblem>{
              {RegisterMap::max_entries + 2,
               "the map holds at most 100000 registers: this line and the ones after it are not "
               "read"}});
}

// Here the whole text is refused, unlike a bad line among good ones: the reason goes into error
// and the map stays empty, so a caller has to ask ok() before using it.
TEST_CASE("read_register_map: texts that are no register map") {
    const std::string wanted =
        "the first line must name the columns, address among them (slave, table, address, name, "
        "format, order, factor, offset, unit, decimals)";
    struct Row {
        std::string name;
        std::string text;
        std::string error;
    };
    // A line of blanks and separators counts as no line, so it is not taken for the header. Data
    // in the first line is read as column names, and address is not among them. Names are compared
    // without regard to case, which makes "Address" a repeat of "address". An open quote in the
    // header takes in the rest of the text, so no data lines remain to be read.
    const std::vector<Row> rows{
        {"empty", "", "no lines: " + wanted},
        {"blank lines only", "\r\n\r\n ;\r\n", "no lines: " + wanted},
        {"no address column", "slave,name\r\n1,a\r\n", wanted},
        {"data in the first line", "1,holding register,100,a\r\n", wanted},
        {"a column twice", "address,name,Address\r\n1,a,2\r\n",
         "the first line names the column address twice"},
        {"the first line unreadable", "\"address,name\r\n1,a\r\n",
         "the first line cannot be read: the quote opened on line 1 is not closed"},
    };
    for_each_row(rows, [](const Row& row) {
        const MapRead read = read_register_map(row.text);
        CHECK_FALSE(read.ok());
        CHECK(read.error == row.error);
        CHECK(read.map.empty());
    });
}

TEST_CASE("write_register_map: the text, and read back unchanged") {
    RegisterMap map;
    map.set(key(1, holding, 3012),
            entry("Supply voltage", Format::unsigned16, WordOrder::abcd, Scale{0.1, 0, 1, "V"}));
    map.set(key(1, coils, 0), entry("Pump, \"A\""));
    // The coil was set second and is written first, as the map is written in its own order.
    // Defaults are written out as Unsigned, ABCD, 1 and 0, while a missing unit or number of
    // decimals stays an empty field. The name is quoted for its comma and quotes, with each quote
    // doubled.
    CHECK(write_register_map(map) ==
          "\xEF\xBB\xBF" + header + "1,coil,0,\"Pump, \"\"A\"\"\",Unsigned,ABCD,1,0,,\r\n" +
              "1,holding register,3012,Supply voltage,Unsigned,ABCD,0.1,0,V,1\r\n");
    // With semicolons the factor gets a decimal comma and needs no quotes, since a comma no longer
    // separates.
    CHECK(write_register_map(map, ';') ==
          "\xEF\xBB\xBF"
          "slave;table;address;name;format;order;factor;offset;unit;decimals\r\n"
          "1;coil;0;\"Pump, \"\"A\"\"\";Unsigned;ABCD;1;0;;\r\n"
          "1;holding register;3012;Supply voltage;Unsigned;ABCD;0,1;0;V;1\r\n");

    // Values picked because they are easy to lose on the way: slaves 0 and 255, a Float64 at 65532
    // that ends exactly at 65535, blanks at the ends of a name that survive only in quotes, and
    // both separators and a line break inside names. One third and 1e-300 come back equal only if
    // enough digits are written, and decimals of 0 must not turn into none.
    RegisterMap full;
    full.set(key(0, coils, 65535), entry(""));
    full.set(key(1, discrete, 1), entry(" leading and trailing blanks "));
    full.set(key(2, input, 65532), entry("line\r\nbreak; and a semicolon", Format::float64,
                                         WordOrder::dcba, Scale{1.0 / 3.0, -273.15, 15, "°C"}));
    full.set(key(255, holding, 0),
             entry("\"quoted\"", Format::int64, WordOrder::cdab, Scale{-1e-300, 1e300, 0, "kWh"}));
    full.set(key(7, holding, 9), entry("ascii", Format::ascii, WordOrder::badc));
    for (const char separator : {',', ';'}) {
        INFO("separator ", separator);
        // The reader is not told the separator and has to find it in the header line that was
        // written, so this covers detect_separator as well.
        const MapRead read = read_register_map(write_register_map(full, separator));
        CHECK(read.error == "");
        CHECK(read.problems == std::vector<LineProblem>{});
        CHECK(read.map == full);
    }
}
