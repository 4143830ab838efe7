// Frames and answers as bytes, with vectors from the Modbus standard and from
// frames captured off working links.
#include <span>
#include <string>
#include <vector>

#include "doctest_support.h"
#include "link/hex_text.h"
#include "modbus/crc16.h"
#include "modbus/pdu.h"
#include "modbus/rtu_framing.h"
#include "modbus/tcp_framing.h"

using namespace korvane;
using namespace korvane::modbus;
using korvane::test::for_each_row;
using korvane::test::Outcome;
using korvane::test::succeeded;

namespace {

// "01 0A" as bytes; blanks between the bytes are optional.
Bytes hex(const std::string& text) {
    Bytes bytes;
    // The blanks are dropped first, so the pairs are counted over digits alone: "01 0A" and "010A"
    // both give 0x01, 0x0A.
    std::string digits;
    for (char c : text) {
        if (c != ' ')
            digits += c;
    }
    // Written as `i + 1 < size` because the size is unsigned: with an empty text, `size - 1` would
    // wrap round to a huge number. A last digit without a partner gives no byte.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

// A frame reaches its finder as it comes, in pieces of any size: each part
// short of the whole must ask for more, and a length told early must be the
// whole frame's. Every cut into two or three pieces shows the finder only
// such parts; tst_answer_pieces cuts answers for the receive loops.
template <typename Scan>
void every_part_asks_for_more(const Bytes& frame, Scan scan) {
    // Stops one short of the whole frame, since the callers have scanned that one already. Used
    // for RTU and for MBAP frames, so both scans must give a status and an optional size of the
    // same shape.
    for (std::size_t size = 1; size < frame.size(); ++size) {
        CAPTURE(size);
        const auto part = scan(std::span<const std::uint8_t>(frame.data(), size));
        REQUIRE(part.status == FrameScan::Status::need_more);
        // A part may be too short to tell the length: an RTU read needs its third byte, the byte
        // count. Once that is in, 01 03 06 can give 3 + 6 + 2 = 11, and a receive loop that waits
        // for a different number would stop early or run into its time-out.
        if (part.size)
            REQUIRE(*part.size == frame.size());
    }
}

// Folds success and the kinds of fault into one value, so that a row states what it expects in a
// single field.
Outcome outcome_of(const Answer& answer) {
    return answer.fault ? Outcome(answer.fault->kind) : succeeded;
}

// The fault's text, then the registers, then the bits, blank between them.
std::string shown_of(const Answer& answer, bool with_bits) {
    // Collected first and joined afterwards, so that the blanks fall between the items whichever
    // of the three parts are there. Registers 555, 0 and 100 give "555 0 100"; an answer with
    // nothing to show gives an empty text.
    std::vector<std::string> shown;
    if (answer.fault)
        shown.push_back(answer.fault->text);
    for (auto r : answer.registers)
        shown.push_back(std::to_string(r));
    // Asked for by answer_pdu, whose table has reads of coils and discrete inputs; the other
    // callers have registers or faults to show.
    if (with_bits) {
        for (bool b : answer.bits)
            shown.push_back(b ? "1" : "0");
    }
    std::string text;
    for (const std::string& item : shown)
        text += (text.empty() ? "" : " ") + item;
    return text;
}

}  // namespace

// The CRC as a number. On the line its low byte goes first, so 0x1241 is sent as 41 12, which
// rtu_request below shows. No bytes at all give the value the CRC starts from, 0xFFFF.
TEST_CASE("crc") {
    struct Row {
        std::string name;
        Bytes frame;
        int crc;
    };
    const std::vector<Row> rows{
        // Modbus over Serial Line V1.02, 6.2.2: "02 07" gives 0x1241.
        {"02 07", hex("02 07"), 0x1241},
        {"01 03 00 00 00 0A", hex("01 03 00 00 00 0A"), 0xCDC5},
        {"empty", Bytes{}, 0xFFFF},
    };
    for_each_row(rows, [](const Row& row) { CHECK(int(crc16(row.frame)) == row.crc); });
}

TEST_CASE("rtu_request") {
    struct Row {
        std::string name;
        int function;
        int slave;
        // -1 marks a request that is nothing but its function code.
        int address;
        int value;
        std::string frame;
    };
    const std::vector<Row> rows{
        {"01 03 00 00 00 0A C5 CD", 3, 1, 0, 10, "01 03 00 00 00 0A C5 CD"},
        {"02 07 sent as 41 12", 7, 2, -1, -1, "02 07 41 12"},
    };
    for_each_row(rows, [](const Row& row) {
        // Function 7 has no address or value, so its PDU stays this one byte. The other row
        // replaces it with what encode_request gives, and both then go through the same rtu_frame.
        Bytes pdu{static_cast<std::uint8_t>(row.function)};
        if (row.address >= 0) {
            pdu = encode_request(Request{Function(row.function), std::uint16_t(row.address),
                                         std::uint16_t(row.value)});
        }
        CHECK(hex_text(rtu_frame(std::uint8_t(row.slave), pdu)) == row.frame);
    });
}

// The request PDUs of MODBUS Application Protocol V1.1b3, 6.1 to 6.6.
TEST_CASE("request_pdu") {
    using F = Function;
    struct Row {
        std::string name;
        Function function;
        int address;
        // The quantity of a read, but the value of a single write: both stand in the same two
        // bytes after the address. A coil is switched on by 0xFF00, not by 1.
        int value;
        std::string pdu;
    };
    const std::vector<Row> rows{
        {"01 00 13 00 13", F::read_coils, 0x13, 0x13, "01 00 13 00 13"},
        {"02 00 C4 00 16", F::read_discrete_inputs, 0xC4, 0x16, "02 00 C4 00 16"},
        {"03 00 6B 00 03", F::read_holding_registers, 0x6B, 3, "03 00 6B 00 03"},
        {"04 00 08 00 01", F::read_input_registers, 8, 1, "04 00 08 00 01"},
        {"05 00 AC FF 00", F::write_single_coil, 0xAC, 0xFF00, "05 00 AC FF 00"},
        {"06 00 01 00 03", F::write_single_register, 1, 3, "06 00 01 00 03"},
    };
    for_each_row(rows, [](const Row& row) {
        // Numbers of 16 bits go out high byte first, unlike the CRC: address 0x006B becomes "00
        // 6B".
        CHECK(hex_text(encode_request(Request{row.function, std::uint16_t(row.address),
                                              std::uint16_t(row.value)})) == row.pdu);
    });
}

TEST_CASE("answer_pdu") {
    struct Row {
        std::string name;
        Function function;
        int address;
        // As in the request, a quantity or a value. The decoder needs it to judge the answer: a
        // read's byte count must fit the quantity, and a write's echo must repeat the value.
        int value;
        Bytes answer;
        std::string values;  // registers or bits, or the text the user reads
        Outcome outcome;
        int code;  // of an exception
    };
    using F = Function;
    using K = FaultKind;
    // Bits come lowest first within a byte: CD is 1100 1101 and so reads 1 0 1 1 0 0 1 1. The 19
    // coils take 8 + 8 + 3 bits, and the last 5 bits of 05 are padding that must not show up as
    // coils. Registers come high byte first: 02 2B is 2 * 256 + 43 = 555.
    const std::vector<Row> rows{
        {"01 03 CD 6B 05", F::read_coils, 0x13, 0x13, hex("01 03 CD 6B 05"),
         "1 0 1 1 0 0 1 1 1 1 0 1 0 1 1 0 1 0 1", succeeded, 0},
        {"02 03 AC DB 35", F::read_discrete_inputs, 0xC4, 0x16, hex("02 03 AC DB 35"),
         "0 0 1 1 0 1 0 1 1 1 0 1 1 0 1 1 1 0 1 0 1 1", succeeded, 0},
        {"03 06 02 2B 00 00 00 64", F::read_holding_registers, 0x6B, 3,
         hex("03 06 02 2B 00 00 00 64"), "555 0 100", succeeded, 0},
        {"04 02 00 0A", F::read_input_registers, 8, 1, hex("04 02 00 0A"), "10", succeeded, 0},
        {"05 00 AC FF 00", F::write_single_coil, 0xAC, 0xFF00, hex("05 00 AC FF 00"), "", succeeded,
         0},
        {"06 00 01 00 03", F::write_single_register, 1, 3, hex("06 00 01 00 03"), "", succeeded, 0},
        {"83 02", F::read_holding_registers, 0, 1, hex("83 02"),
         "Modbus exception 2 (Illegal Data Address)", K::exception, 2},
        {"81 01", F::read_coils, 0, 1, hex("81 01"), "Modbus exception 1 (Illegal Function)",
         K::exception, 1},
        {"84 0B", F::read_input_registers, 0, 1, hex("84 0B"),
         "Modbus exception 11 (Gateway Target Device Failed to Respond)", K::exception, 11},
        {"83 07 unknown code", F::read_holding_registers, 0, 1, hex("83 07"),
         "Modbus exception 7 (Unknown)", K::exception, 7},
        {"04 02 00 0A to a 03", F::read_holding_registers, 8, 1, hex("04 02 00 0A"),
         "wrong function code 0x04 in answer, expected 0x03", K::wrong_function, 0},
        {"03 04 for one register", F::read_holding_registers, 0, 1, hex("03 04 00 01 00 02"),
         "byte count 4 does not match quantity 1 (expected 2)", K::bad_length, 0},
        {"03 02 short data", F::read_holding_registers, 0, 1, hex("03 02 00"),
         "answer holds 1 data byte, byte count says 2", K::bad_length, 0},
        {"06 echo of other value", F::write_single_register, 1, 3, hex("06 00 01 00 04"),
         "write echo differs: address 1 value 0x0004, sent address 1 value 0x0003", K::bad_echo, 0},
        {"05 echo of other address", F::write_single_coil, 0xAC, 0xFF00, hex("05 00 AD FF 00"),
         "write echo differs: address 173 value 0xFF00, sent address 172 value 0xFF00", K::bad_echo,
         0},
        {"empty", F::read_holding_registers, 0, 1, Bytes{}, "empty answer", K::bad_length, 0},
    };
    for_each_row(rows, [](const Row& row) {
        const Answer decoded = decode_answer(
            Request{row.function, std::uint16_t(row.address), std::uint16_t(row.value)},
            row.answer);
        // The outcome goes first and ends the row if it is wrong, so that a fault where values
        // were expected is reported as that and not as a difference of texts.
        REQUIRE(outcome_of(decoded) == row.outcome);
        // An answer without a fault has no code to read, so it counts as 0, and so do faults other
        // than exceptions.
        REQUIRE((decoded.fault ? int(decoded.fault->exception_code) : 0) == row.code);
        CHECK(shown_of(decoded, true) == row.values);
    });
}

// Takes an answer through both stages: rtu_scan finds where the frame ends, and rtu_decode then
// judges it. A wrong CRC or another slave's address is no matter for the scan; those rows are
// whole frames whose fault comes from the decoder.
TEST_CASE("rtu_answer") {
    struct Row {
        std::string name;
        // The address, the PDU and two bytes of CRC. A read's length is 3 + byte count + 2, so a
        // count of 6 gives 11 and a count of 255 gives 260, more than the 256 allowed. An
        // exception has 5 bytes and the answer of a write has 8, known from the function code
        // alone.
        Bytes adu;
        int length;         // -1: not known yet
        std::string shown;  // values, or the text the user reads
        Outcome outcome;
    };
    // Read of 3 holding registers from slave 1.
    const std::vector<Row> rows{
        {"good", hex("01 03 06 02 2B 00 00 00 64 05 7A"), 11, "555 0 100", succeeded},
        {"one byte", hex("01"), -1, "", succeeded},
        {"no byte count yet", hex("01 03"), -1, "", succeeded},
        {"exception", hex("01 83 02 C0 F1"), 5, "Modbus exception 2 (Illegal Data Address)",
         FaultKind::exception},
        {"bad CRC", hex("01 03 06 02 2B 00 00 00 64 05 7B"), 11,
         "CRC mismatch (received 0x7B05, computed 0x7A05)", FaultKind::crc},
        {"other slave", hex("02 03 06 02 2B 00 00 00 64 11 8A"), 11, "reply from slave 2, not 1",
         FaultKind::wrong_slave},
        {"announces 255 bytes", hex("01 03 FF"), 260,
         "frame longer than allowed: 260 bytes announced, at most 256",
         Outcome(FaultKind::framing)},
        {"answer of a write", hex("01 06 00 01"), 8, "", succeeded},
        {"answer of a multiple write", hex("01 10 00 01"), 8, "", succeeded},
        {"no function code", hex("01 00 FF"), -1,
         "unrecognised answer: function code 0x00 from slave 1", Outcome(FaultKind::framing)},
    };
    for_each_row(rows, [](const Row& row) {
        const Request request{Function::read_holding_registers, 0x6B, 3};
        const FrameScan scan = rtu_scan(row.adu);
        // An unknown length becomes -1, which no buffer's size can equal; the check of the status
        // below relies on that.
        REQUIRE((scan.size ? int(*scan.size) : -1) == row.length);
        // With no usable frame there is nothing to decode, so the fault comes from the scan itself
        // and the row ends here.
        if (scan.status == FrameScan::Status::bad) {
            REQUIRE(scan.fault);
            REQUIRE(Outcome(scan.fault->kind) == row.outcome);
            CHECK(scan.fault->text == row.shown);
            return;
        }
        // A frame is reported exactly when all its bytes are in. The four bytes 01 06 00 01
        // already tell a length of 8, yet the scan must go on asking for more.
        REQUIRE((scan.status == FrameScan::Status::frame) == (int(row.adu.size()) == row.length));
        if (scan.status == FrameScan::Status::frame)
            every_part_asks_for_more(row.adu, rtu_scan);
        // The rows without a text are the unfinished answers, which must not reach the decoder.
        if (row.shown.empty())
            return;
        const Answer decoded = rtu_decode(request, 1, row.adu);
        REQUIRE(outcome_of(decoded) == row.outcome);
        CHECK(shown_of(decoded, false) == row.shown);
    });
}

// The length of the answer each request asks for, from the standard's examples
// (MODBUS Application Protocol V1.1b3, 6.1 to 6.6), with address and CRC.
TEST_CASE("rtu_answer_size") {
    using F = Function;
    struct Row {
        std::string name;
        Function function;
        // For a single write this is the value, which must not change the size: 0xFF00 still gives
        // 8.
        int quantity;
        // Five bytes go round the data of a read: address, function, byte count and CRC. Bits are
        // rounded up to whole bytes, so 19 coils take 3 and give 8, while 8 coils take 1 and give
        // 6. 125 registers give 250 + 5 = 255, just within the 256 that a frame may have.
        int size;
    };
    const std::vector<Row> rows{
        {"19 coils", F::read_coils, 19, 8},
        {"22 discrete inputs", F::read_discrete_inputs, 22, 8},
        {"8 coils", F::read_coils, 8, 6},
        {"3 holding registers", F::read_holding_registers, 3, 11},
        {"1 input register", F::read_input_registers, 1, 7},
        {"125 holding registers", F::read_holding_registers, 125, 255},
        {"write coil", F::write_single_coil, 0xFF00, 8},
        {"write register", F::write_single_register, 3, 8},
        {"write 2 registers", F::write_multiple_registers, 2, 8},
    };
    for_each_row(rows, [](const Row& row) {
        CHECK(int(rtu_answer_size(Request{row.function, 0, std::uint16_t(row.quantity)})) ==
              row.size);
    });
}

// Write Multiple Registers, with the example of MODBUS Application Protocol
// V1.1b3, 6.12: 0x000A and 0x0102 to the registers from address 1; its RTU
// frame's CRC worked out apart from the engine.
TEST_CASE("write_multiple_registers") {
    // The quantity of 2 must match the registers listed behind it. The byte count in the PDU, 04,
    // is twice that.
    const Request request{Function::write_multiple_registers, 1, 2, {0x000A, 0x0102}};
    CHECK(hex_text(encode_request(request)) == "10 00 01 00 02 04 00 0A 01 02");
    CHECK(hex_text(rtu_frame(1, encode_request(request))) ==
          "01 10 00 01 00 02 04 00 0A 01 02 92 30");
    // The length 00 0B counts what follows it: the unit and the 10 bytes of the PDU. There is no
    // CRC over TCP.
    CHECK(hex_text(tcp_frame(7, 1, encode_request(request))) ==
          "00 07 00 00 00 0B 01 10 00 01 00 02 04 00 0A 01 02");

    struct Row {
        std::string name;
        Bytes answer;
        std::string text;  // empty when it confirms the write
        Outcome outcome;
    };
    using K = FaultKind;
    // The confirmation repeats the address and the quantity but not the values, so these are the
    // two things that can differ. An answer of function 06 has the right length and is told apart
    // by its function code.
    const std::vector<Row> rows{
        {"10 00 01 00 02", hex("10 00 01 00 02"), "", succeeded},
        {"another quantity", hex("10 00 01 00 03"),
         "write confirmation differs: address 1 quantity 3, sent address 1 quantity 2",
         K::bad_echo},
        {"another address", hex("10 00 02 00 02"),
         "write confirmation differs: address 2 quantity 2, sent address 1 quantity 2",
         K::bad_echo},
        {"cut short", hex("10 00 01"), "write answer of 3 bytes, expected 5", K::bad_length},
        {"exception 2", hex("90 02"), "Modbus exception 2 (Illegal Data Address)", K::exception},
        {"the answer of a single write", hex("06 00 01 00 0A"),
         "wrong function code 0x06 in answer, expected 0x10", K::wrong_function},
    };
    for_each_row(rows, [&](const Row& row) {
        const Answer decoded = decode_answer(request, row.answer);
        REQUIRE(outcome_of(decoded) == row.outcome);
        CHECK(shown_of(decoded, false) == row.text);
    });
    // Its RTU answer, as the slave sends it.
    CHECK(outcome_of(rtu_decode(request, 1, hex("01 10 00 01 00 02 10 08"))) == succeeded);
}

TEST_CASE("tcp_frame_layout") {
    // Five bytes of PDU and the unit make the length 00 06. The transaction id goes high byte
    // first and leads the frame, so that an answer can be matched to its request.
    const Bytes pdu = encode_request(Request{Function::read_holding_registers, 0, 10});
    CHECK(hex_text(tcp_frame(0x1234, 0x11, pdu)) == "12 34 00 00 00 06 11 03 00 00 00 0A");
}

TEST_CASE("mbap_scan") {
    struct Row {
        std::string name;
        Bytes buffer;
        // One text for all three results: "more", the frame's size and transaction id, or the
        // words of the fault.
        std::string outcome;
    };
    // The length field counts from the unit on, so a frame has 6 more bytes than it says: 5 gives
    // 11, even with a further byte behind it. It must be at least 2, a unit and a function code,
    // and at most 254, a unit and the 253 bytes a PDU may have. A length outside that is bad as
    // soon as the first six bytes are in; waiting for more could not mend it.
    const std::vector<Row> rows{
        {"whole frame", hex("00 07 00 00 00 05 01 03 02 00 2A"), "frame 11 id 7"},
        {"frame and more", hex("00 07 00 00 00 05 01 03 02 00 2A 00"), "frame 11 id 7"},
        {"half a header", hex("00 07 00"), "more"},
        {"header, part of PDU", hex("00 07 00 00 00 05 01 03"), "more"},
        // Another protocol id is a fault of that answer (tcp_unit_checked), not
        // of the stream: the length still delimits it. Only with a length that
        // cannot, it is bad.
        {"protocol id 1", hex("00 07 00 01 00 05 01 03 02 00 2A"), "frame 11 id 7"},
        {"protocol id 1, part of it", hex("00 07 00 01 00 05"), "more"},
        {"protocol id 1, length 0", hex("00 07 00 01 00 00"), "bad MBAP protocol id 1"},
        {"length 0", hex("00 07 00 00 00 00"), "bad MBAP length 0"},
        {"length 1", hex("00 07 00 00 00 01 01"), "bad MBAP length 1"},
        {"length 255", hex("00 07 00 00 00 FF"), "bad MBAP length 255"},
        {"length 254", hex("00 07 00 00 00 FE"), "more"},
    };
    for_each_row(rows, [](const Row& row) {
        const MbapScan scan = scan_mbap(row.buffer);
        std::string shown;
        switch (scan.status) {
            case MbapScan::Status::need_more:
                shown = "more";
                break;
            case MbapScan::Status::bad:
                REQUIRE(scan.fault->kind == FaultKind::framing);
                shown = scan.fault->text;
                break;
            case MbapScan::Status::frame:
                // Cut to the frame's own size first: with the extra byte of "frame and more" left
                // on, the last part tried would already be a whole frame and would not ask for
                // more.
                every_part_asks_for_more(
                    Bytes(row.buffer.begin(), row.buffer.begin() + long(*scan.size)), scan_mbap);
                shown = "frame " + std::to_string(*scan.size) + " id " +
                        std::to_string(scan.transaction_id);
                break;
        }
        CHECK(shown == row.outcome);
    });
}

TEST_CASE("tcp_unit_checked") {
    struct Row {
        std::string name;
        // The unit the request went to, compared with the seventh byte of the frame.
        int asked;
        Bytes frame;
        std::string shown;  // the value, or the fault's text
        Outcome outcome;
    };
    // A server addressed by its IP may answer with unit 0 or 0xFF whatever was
    // asked; another unit is another device (a gateway routing wrongly).
    const std::vector<Row> rows{
        {"unit 2 asked, 2 answers", 2, hex("00 07 00 00 00 05 02 03 02 00 2A"), "42", succeeded},
        {"unit 1 asked, 2 answers", 1, hex("00 07 00 00 00 05 02 03 02 00 2A"),
         "reply from unit 2, not 1", FaultKind::wrong_slave},
        {"unit 1 asked, 0 answers", 1, hex("00 07 00 00 00 05 00 03 02 00 2A"), "42", succeeded},
        {"unit 1 asked, 255 answers", 1, hex("00 07 00 00 00 05 FF 03 02 00 2A"), "42", succeeded},
        {"protocol id 1", 1, hex("00 07 00 01 00 05 01 03 02 00 2A"), "bad MBAP protocol id 1",
         FaultKind::framing},
    };
    for_each_row(rows, [](const Row& row) {
        const Request request{Function::read_holding_registers, 0, 1};
        // Gets the whole frame with its header, because both the protocol id and the unit are
        // judged here and not by scan_mbap.
        const Answer decoded = tcp_decode(request, std::uint8_t(row.asked), row.frame);
        REQUIRE(outcome_of(decoded) == row.outcome);
        if (decoded.fault) {
            CHECK(decoded.fault->text == row.shown);
        } else {
            // Ends the row if the register is missing, before the next line reads it.
            REQUIRE(decoded.registers.size() == 1);
            CHECK(std::to_string(decoded.registers[0]) == row.shown);
        }
    });
}

// Two upper-case digits a byte, with one blank between bytes and none at the ends. The tests above
// compare frames through this text, so a change of its form would fail them as well.
TEST_CASE("hex_rendering") {
    struct Row {
        std::string name;
        Bytes bytes;
        std::string text;
    };
    const std::vector<Row> rows{
        {"00 0A FF", Bytes{0x00, 0x0A, 0xFF}, "00 0A FF"},
        {"one byte", Bytes{0x5}, "05"},
        {"none", Bytes{}, ""},
    };
    for_each_row(rows, [](const Row& row) { CHECK(hex_text(row.bytes) == row.text); });
}
