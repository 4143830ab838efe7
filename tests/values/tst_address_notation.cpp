// Addresses in every notation both ways: the text each protocol address
// shows as, the address each text reads as (and its table under PLC), the
// refusals with their reasons, the names in the texts of writes and faults,
// and the hint after exception 2.
#include <string>
#include <vector>

#include "doctest_support.h"
#include "values/address_notation.h"

using namespace korvane::values;
using korvane::test::for_each_row;

namespace {

// The second member asks for hexadecimal. These short names keep the rows below to one line each.
constexpr AddressNotation protocol{Numbering::protocol, false};
constexpr AddressNotation protocol_hex{Numbering::protocol, true};
constexpr AddressNotation register_number{Numbering::register_number, false};
// The hex flag changes how the number is written, not where counting begins: protocol address 0 is
// 0x0001 here and 0x0000 under protocol_hex.
constexpr AddressNotation register_number_hex{Numbering::register_number, true};
constexpr AddressNotation plc{Numbering::plc, false};
// PLC numbers have no hex form. The flag can be set all the same, and the rows that use plc_hex
// and plc6_hex check that it changes nothing.
constexpr AddressNotation plc_hex{Numbering::plc, true};
// Differs from plc in the text only for numbers up to 9999: holding address 0 is 400001 here and
// 40001 there. From 10000 on both write six digits, as in 410000.
constexpr AddressNotation plc6{Numbering::plc_six_digit, false};
constexpr AddressNotation plc6_hex{Numbering::plc_six_digit, true};

constexpr Table coils = Table::coils;
constexpr Table discrete = Table::discrete_inputs;
constexpr Table input = Table::input_registers;
constexpr Table holding = Table::holding_registers;

}  // namespace

// These names are compared letter for letter, and they are also what numbering_named and
// table_named read back, so a changed name changes what those two accept.
TEST_CASE("the numberings' and tables' names") {
    CHECK(name_of(Numbering::protocol) == "Protocol (0-based)");
    CHECK(name_of(Numbering::register_number) == "Register number (1-based)");
    CHECK(name_of(Numbering::plc) == "PLC (40001)");
    CHECK(name_of(Numbering::plc_six_digit) == "PLC (400001)");
    // Going through all_numberings brings a numbering added to that list under this check. It also
    // fails if two numberings share a name, as one of them would read back as the other.
    for (const Numbering numbering : all_numberings)
        CHECK(numbering_named(name_of(numbering)) == numbering);
    // "PLC" begins two of the names. A part of a name is not enough, and the answer is empty
    // rather than the first that fits.
    CHECK_FALSE(numbering_named("PLC").has_value());
    CHECK(takes_hex(Numbering::protocol));
    CHECK(takes_hex(Numbering::register_number));
    // The two PLC numberings refuse hex because the first digit of the decimal number names the
    // table, and that digit would be lost in a number written in base 16.
    CHECK_FALSE(takes_hex(Numbering::plc));
    CHECK_FALSE(takes_hex(Numbering::plc_six_digit));

    CHECK(name_of(Table::coils) == "coil");
    CHECK(name_of(Table::discrete_inputs) == "discrete input");
    CHECK(name_of(Table::input_registers) == "input register");
    CHECK(name_of(Table::holding_registers) == "holding register");
    // The singular names read back here. The two checks below add the plural, capitals and blanks
    // around the name.
    for (const Table table : all_tables)
        CHECK(table_named(name_of(table)) == table);
    CHECK(table_named(" Holding Registers ") == Table::holding_registers);
    CHECK(table_named("COILS") == Table::coils);
    // As with the numberings, the first word alone names no table, though only one table begins
    // with it.
    CHECK_FALSE(table_named("holding").has_value());
    CHECK_FALSE(table_named("").has_value());
    // Coils and discrete inputs are single bits and the other two tables are 16-bit registers. The
    // block plan relies on this split to choose the limit of a read.
    CHECK(holds_bits(Table::coils));
    CHECK(holds_bits(Table::discrete_inputs));
    CHECK_FALSE(holds_bits(Table::input_registers));
    CHECK_FALSE(holds_bits(Table::holding_registers));
}

// Each row both ways: the address shows as the text, and the text reads
// back as the address in the same table.
TEST_CASE("address_text and parse_address: every notation at its edges") {
    // One row serves both directions, so the text must be exactly what address_text writes. Texts
    // that can be read but are never written belong in the test of the other forms.
    struct Row {
        std::string name;
        AddressNotation notation;
        Table table;
        int address;
        std::string text;
    };
    // The addresses sit where the count of digits changes. Holding address 9998 is number 9999,
    // the last with four digits after the table's digit: 49999. Address 9999 is number 10000 and
    // needs five, which gives 410000. At the top, address 65535 is register number 65536, so its
    // hex form grows to five digits, 0x10000.
    const std::vector<Row> rows{
        {"protocol 0", protocol, holding, 0, "0"},
        {"protocol 9998", protocol, holding, 9998, "9998"},
        {"protocol 9999", protocol, holding, 9999, "9999"},
        {"protocol 10000", protocol, holding, 10000, "10000"},
        {"protocol 65535", protocol, holding, 65535, "65535"},
        {"protocol coil 7", protocol, coils, 7, "7"},
        {"protocol hex 0", protocol_hex, holding, 0, "0x0000"},
        {"protocol hex 3012", protocol_hex, holding, 3012, "0x0BC4"},
        {"protocol hex 9999", protocol_hex, input, 9999, "0x270F"},
        {"protocol hex 65535", protocol_hex, holding, 65535, "0xFFFF"},
        {"register number 0", register_number, holding, 0, "1"},
        {"register number 9998", register_number, holding, 9998, "9999"},
        {"register number 9999", register_number, holding, 9999, "10000"},
        {"register number 10000", register_number, holding, 10000, "10001"},
        {"register number 65535", register_number, holding, 65535, "65536"},
        {"register number hex 0", register_number_hex, holding, 0, "0x0001"},
        {"register number hex 3011", register_number_hex, holding, 3011, "0x0BC4"},
        {"register number hex 65534", register_number_hex, holding, 65534, "0xFFFF"},
        {"register number hex 65535", register_number_hex, holding, 65535, "0x10000"},
        {"PLC coil 0", plc, coils, 0, "00001"},
        {"PLC coil 9998", plc, coils, 9998, "09999"},
        {"PLC coil 9999", plc, coils, 9999, "010000"},
        {"PLC discrete input 0", plc, discrete, 0, "10001"},
        {"PLC discrete input 9998", plc, discrete, 9998, "19999"},
        {"PLC discrete input 9999", plc, discrete, 9999, "110000"},
        {"PLC input register 0", plc, input, 0, "30001"},
        {"PLC input register 100", plc, input, 100, "30101"},
        {"PLC input register 9998", plc, input, 9998, "39999"},
        {"PLC holding register 0", plc, holding, 0, "40001"},
        {"PLC holding register 9998", plc, holding, 9998, "49999"},
        {"PLC holding register 9999", plc, holding, 9999, "410000"},
        {"PLC holding register 10000", plc, holding, 10000, "410001"},
        {"PLC holding register 65535", plc, holding, 65535, "465536"},
        {"PLC with hex: still decimal", plc_hex, holding, 3012, "43013"},
        {"PLC6 coil 0", plc6, coils, 0, "000001"},
        {"PLC6 discrete input 0", plc6, discrete, 0, "100001"},
        {"PLC6 input register 9998", plc6, input, 9998, "309999"},
        {"PLC6 holding register 0", plc6, holding, 0, "400001"},
        {"PLC6 holding register 9999", plc6, holding, 9999, "410000"},
        {"PLC6 holding register 65535", plc6, holding, 65535, "465536"},
        {"PLC6 coil 65535", plc6, coils, 65535, "065536"},
        {"PLC6 with hex: still decimal", plc6_hex, input, 9, "300010"},
    };
    for_each_row(rows, [](const Row& row) {
        CHECK(address_text(row.notation, row.table, row.address) == row.text);
        // For protocol addresses and register numbers the text names no table, so the one passed
        // in must come back. Under PLC the first digit has to lead to that same table.
        const ParsedAddress parsed = parse_address(row.notation, row.table, row.text);
        // An accepted text leaves the error empty. It is checked first, so that a refusal shows
        // its reason ahead of the address and table that do not match.
        CHECK(parsed.error == "");
        CHECK(parsed.address == row.address);
        CHECK(parsed.table == row.table);
    });
}

// Valid protocol addresses are 0 to 65535 in each notation. The check is on the protocol address
// and not on the number shown: 65536 is a fine register number, but as an address it is one past
// the end.
TEST_CASE("address_text: no text for an address that no table has") {
    CHECK(address_text(protocol, holding, -1) == "");
    CHECK(address_text(plc, holding, 65536) == "");
    CHECK(address_text(register_number_hex, coils, 70000) == "");
}

// What a typed text reads as where it is not the text the address shows:
// the other forms each notation takes, and the table a PLC number names.
TEST_CASE("parse_address: the other forms each notation takes") {
    // typed_for is the table chosen when the text is typed, and table is the one the result must
    // name. They differ only in PLC rows, where the first digit of the number wins over the
    // choice.
    struct Row {
        std::string name;
        AddressNotation notation;
        Table typed_for;
        std::string text;
        int address;
        Table table;
    };
    // The hex flag decides how an address is shown, not what may be typed: 0x64 is taken without
    // it and 100 with it, both as address 100. Leading zeros do not make a number octal, so 0100
    // is 100 too. Under PLC, though, the zero in 00101 is the digit of the coils, and the
    // remaining 0101 is coil number 101, which is address 100. Both PLC numberings read the
    // 5-digit and the 6-digit form.
    const std::vector<Row> rows{
        {"blanks around", protocol, holding, "  100\t", 100, holding},
        {"leading zeros", protocol, holding, "0100", 100, holding},
        {"hex without Hex", protocol, holding, "0x64", 100, holding},
        {"hex in small letters", protocol, holding, "0xbc4", 3012, holding},
        {"capital X", protocol, holding, "0X0BC4", 3012, holding},
        {"decimal under Hex", protocol_hex, holding, "100", 100, holding},
        {"register number hex without Hex", register_number, holding, "0x65", 100, holding},
        {"register number decimal under Hex", register_number_hex, holding, "101", 100, holding},
        {"PLC 30101 picks the input registers", plc, holding, "30101", 100, input},
        {"PLC 40101 picks the holding registers", plc, input, "40101", 100, holding},
        {"PLC 10001 picks the discrete inputs", plc, coils, "10001", 0, discrete},
        {"PLC 00101 picks the coils", plc, holding, "00101", 100, coils},
        {"PLC 6-digit form under PLC (40001)", plc, holding, "300101", 100, input},
        {"PLC 5-digit form under PLC (400001)", plc6, holding, "30101", 100, input},
        {"PLC 6-digit form below 10000", plc, holding, "400101", 100, holding},
        {"PLC blanks around", plc, holding, " 40001 ", 0, holding},
    };
    for_each_row(rows, [](const Row& row) {
        // Each row starts from its own typed_for, so a parser that just handed back the chosen
        // table would fail the rows where a PLC number picks another one.
        const ParsedAddress parsed = parse_address(row.notation, row.typed_for, row.text);
        CHECK(parsed.error == "");
        CHECK(parsed.address == row.address);
        CHECK(parsed.table == row.table);
    });
}

// Each refusal has its own full text, and the rows also fix which reason wins when several would
// apply. An empty text is reported before a wrong form, and a sign before the range or the hex
// form: -0x10 is refused for its sign, and so is -0.
TEST_CASE("parse_address: what is no address, with the reason") {
    const std::string no_address = "no address: type one";
    const std::string no_sign = "an address takes no sign";
    // Serves both for numbers past the end and for texts that are no number at all. It gives both
    // ways of writing the range, whichever way the hex flag shows addresses.
    const std::string protocol_range = "Protocol (0-based) takes 0 to 65535, or 0x0000 to 0xFFFF";
    const std::string register_range =
        "Register number (1-based) takes 1 to 65536, or 0x0001 to 0x10000";
    // For a text that begins with 0x and goes wrong after it. A good hex number that is too large,
    // such as 0x10000, gets the range instead.
    const std::string hex_digits = "hexadecimal takes digits 0 to 9 and A to F after the 0x";
    const std::string plc_form =
        "PLC (40001) takes the table's digit and 4 digits (40001) or 5 (400001): "
        "0 coils, 1 discrete inputs, 3 input registers, 4 holding registers";
    // Differs from plc_form only in the numbering's name in front, since both numberings take the
    // same two forms.
    const std::string plc6_form =
        "PLC (400001) takes the table's digit and 4 digits (40001) or 5 (400001): "
        "0 coils, 1 discrete inputs, 3 input registers, 4 holding registers";
    // Begins with a blank because the number typed is put before it, as in "50001 names no table".
    const std::string no_table =
        " names no table: a PLC number begins with 0 (coils), 1 (discrete inputs), "
        "3 (input registers) or 4 (holding registers)";
    const std::string plc_decimal =
        "a PLC number is decimal: 0x is for protocol addresses and register numbers";
    // No table column: each text is parsed for the holding registers, and the PLC rows that speak
    // of coils or input registers get that from the first digit of the number.
    struct Row {
        std::string name;
        AddressNotation notation;
        std::string text;
        std::string error;
    };
    // The 23 digits of "far past" overflow a 64-bit integer and must still come out as a range
    // error, not as a wrapped address. Under PLC the number splits after the first digit: 399999
    // is input register 99999, past 65536, so the answer names 365536 as the last. In 40000 the
    // rest is 0, and PLC numbers count from 1. 0x9C41 is 40001 in hex, which would be a good
    // number in decimal, and is refused for being hex.
    const std::vector<Row> rows{
        {"empty", protocol, "", no_address},
        {"blanks", protocol, "   ", no_address},
        {"empty under PLC", plc, "", no_address},
        {"minus", protocol, "-1", no_sign},
        {"plus", protocol, "+5", no_sign},
        {"minus hex", protocol, "-0x10", no_sign},
        {"minus under register number", register_number, "-0", no_sign},
        {"minus under PLC", plc, "-40001", no_sign},
        {"protocol 65536", protocol, "65536", protocol_range},
        {"protocol far past", protocol, "99999999999999999999999", protocol_range},
        {"letters", protocol, "abc", protocol_range},
        {"digits then a letter", protocol, "12a", protocol_range},
        {"a point", protocol, "1.5", protocol_range},
        {"a comma", protocol, "1,000", protocol_range},
        {"a blank inside", protocol, "1 2", protocol_range},
        {"hex digits without 0x", protocol_hex, "BC4", protocol_range},
        {"0x with nothing", protocol, "0x", hex_digits},
        {"0x with nothing under Hex", protocol_hex, "0x", hex_digits},
        {"0x and a letter past F", protocol, "0xG1", hex_digits},
        {"0x and a blank", protocol, "0x 1", hex_digits},
        {"hex past 0xFFFF", protocol_hex, "0x10000", protocol_range},
        {"register number 0", register_number, "0",
         "register numbers count from 1: 0 is none, protocol address 0 is 1"},
        {"register number hex 0", register_number_hex, "0x0",
         "register numbers count from 1: 0 is none, protocol address 0 is 1"},
        {"register number 65537", register_number, "65537", register_range},
        {"register number hex past 0x10000", register_number_hex, "0x10001", register_range},
        {"register number letters", register_number, "x1", register_range},
        {"PLC 50001", plc, "50001", "50001" + no_table},
        {"PLC 20001", plc, "20001", "20001" + no_table},
        {"PLC 900001", plc6, "900001", "900001" + no_table},
        {"PLC 40000: counts from 1", plc, "40000",
         "PLC numbers count from 1: the first holding register is 40001"},
        {"PLC 400000: counts from 1", plc6, "400000",
         "PLC numbers count from 1: the first holding register is 400001"},
        {"PLC 00000: counts from 1", plc, "00000",
         "PLC numbers count from 1: the first coil is 00001"},
        {"PLC 465537: past the last", plc6, "465537",
         "the last holding register is 465536 (protocol address 65535)"},
        {"PLC 399999 past the last input register", plc, "399999",
         "the last input register is 365536 (protocol address 65535)"},
        {"PLC 4 digits", plc, "4001", plc_form},
        {"PLC 3 digits: no table digit", plc, "101", plc_form},
        {"PLC 7 digits", plc6, "4000001", plc6_form},
        {"PLC letters", plc, "4000A", plc_form},
        {"PLC a point", plc, "40.001", plc_form},
        {"PLC hex", plc, "0x64", plc_decimal},
        {"PLC hex under Hex", plc_hex, "0x9C41", plc_decimal},
    };
    for_each_row(rows, [](const Row& row) {
        const ParsedAddress parsed =
            parse_address(row.notation, Table::holding_registers, row.text);
        // ok() is checked beside the text, so that a result with a reason cannot also pass for an
        // address.
        CHECK_FALSE(parsed.ok());
        CHECK(parsed.error == row.error);
    });
}

TEST_CASE("protocol_address_text and address_phrase: the texts of tool tips, writes and faults") {
    // Both forms are given whatever notation is in use, as no notation is passed in. The hex form
    // is filled to four digits, so address 0 is 0x0000.
    CHECK(protocol_address_text(100) == "protocol address 100 (0x0064)");
    CHECK(protocol_address_text(0) == "protocol address 0 (0x0000)");
    CHECK(protocol_address_text(65535) == "protocol address 65535 (0xFFFF)");

    // The noun comes from the caller and is not derived from the table: the same holding register
    // is "register" in one row and "holding register" in another.
    struct Row {
        std::string name;
        std::string noun;
        AddressNotation notation;
        Table table;
        int address;
        std::string phrase;
    };
    // Plain protocol notation adds nothing in brackets, because the number shown is already the
    // protocol address. In the other notations here the two could be confused, so the phrase gives
    // both: holding address 100 is 40101 under PLC, followed by (protocol address 100). The hex
    // notation also adds it, though only the base differs.
    const std::vector<Row> rows{
        {"protocol: as before notations", "register", protocol, holding, 100, "register 100"},
        {"protocol hex", "register", protocol_hex, holding, 100,
         "register 0x0064 (protocol address 100)"},
        {"register number", "register", register_number, holding, 100,
         "register 101 (protocol address 100)"},
        {"PLC holding", "register", plc, holding, 100, "register 40101 (protocol address 100)"},
        {"PLC holding past 9999", "register", plc, holding, 10000,
         "register 410001 (protocol address 10000)"},
        {"PLC holding while the input registers are shown", "holding register", plc, holding, 100,
         "holding register 40101 (protocol address 100)"},
        {"PLC coil", "coil", plc, coils, 100, "coil 00101 (protocol address 100)"},
        {"PLC6 coil", "coil", plc6, coils, 0, "coil 000001 (protocol address 0)"},
        {"protocol coil", "coil", protocol, coils, 7, "coil 7"},
    };
    for_each_row(rows, [](const Row& row) {
        CHECK(address_phrase(row.noun, row.notation, row.table, row.address) == row.phrase);
    });
}

// Exception 2 is Modbus's illegal data address. The hint has two forms: under plain protocol
// notation it points out an address that looks like a PLC number, and under the others it states
// the protocol address that was asked for.
TEST_CASE("illegal_address_hint: reads and writes of every table, in every notation") {
    const std::string none;
    struct Row {
        std::string name;
        AddressNotation notation;
        Table table;
        int address;
        std::string hint;  // empty: none
    };
    // A PLC look means the 5-digit form of the table being read, with 1 to 9999 after the table's
    // digit. For holding registers that is 40001 to 49999, and 40101 leads to 40101 - 40001 = 100.
    // 40000 and 50000 lie just outside, and 30001 belongs to the input registers. Coils get no
    // such hint: their PLC numbers 00001 to 09999 are, as plain numbers, quite ordinary addresses.
    const std::vector<Row> rows{
        {"holding 40001", protocol, holding, 40001, "PLC register 40001 is protocol address 0"},
        {"holding 40101", protocol, holding, 40101, "PLC register 40101 is protocol address 100"},
        {"holding 49999", protocol, holding, 49999, "PLC register 49999 is protocol address 9998"},
        {"holding 40000", protocol, holding, 40000, none},
        {"holding 50000", protocol, holding, 50000, none},
        {"holding 30001: another table's", protocol, holding, 30001, none},
        {"holding 100", protocol, holding, 100, none},
        {"input 30001", protocol, input, 30001, "PLC register 30001 is protocol address 0"},
        {"input 39999", protocol, input, 39999, "PLC register 39999 is protocol address 9998"},
        {"input 30000", protocol, input, 30000, none},
        {"input 40001: another table's", protocol, input, 40001, none},
        {"discrete input 10001", protocol, discrete, 10001,
         "PLC discrete input 10001 is protocol address 0"},
        {"discrete input 19999", protocol, discrete, 19999,
         "PLC discrete input 19999 is protocol address 9998"},
        {"discrete input 10000", protocol, discrete, 10000, none},
        {"discrete input 20000", protocol, discrete, 20000, none},
        {"coil 1: no PLC look", protocol, coils, 1, none},
        {"coil 9999: no PLC look", protocol, coils, 9999, none},
        {"protocol hex says the address", protocol_hex, holding, 40001,
         "the request asked for protocol address 40001"},
        {"register number says the address", register_number, holding, 100,
         "the request asked for protocol address 100"},
        {"PLC says the address", plc, holding, 100, "the request asked for protocol address 100"},
        {"PLC6 on a coil says the address", plc6, coils, 3,
         "the request asked for protocol address 3"},
    };
    for_each_row(rows, [](const Row& row) {
        // The hint is optional. value_or turns "no hint" into an empty text, so one comparison
        // covers both kinds of row.
        CHECK(illegal_address_hint(row.notation, row.table, row.address).value_or("") == row.hint);
    });
}
