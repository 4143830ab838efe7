// Every fault the engine can give, rendered once with sample values: its kind
// and its words. These are the texts the user reads in the status bar (and
// the README's table lists), so a change of wording shows here as one.
#include <string>
#include <vector>

#include "doctest_support.h"
#include "modbus/fault_text.h"

using namespace std::chrono_literals;
using namespace korvane;
using korvane::test::for_each_row;
namespace faults = korvane::modbus::faults;

// Calls the functions of `faults` directly and compares what they return, with no client or line
// involved. They give a Fault, a value that an Answer carries back to the caller; the functions in
// link_failures below give a ModbusError, which is thrown.
TEST_CASE("request_faults") {
    // Counts choose the noun's number, so texts with a count have a row for one and a row for
    // more. In "6 of 9 bytes" the noun follows the total, not what came: 1 of 8 gives "1 of 8
    // bytes", and 1 of 1 gives "1 of 1 byte". With no total known it follows what came, "1 byte"
    // or "2 bytes".
    struct Row {
        std::string name;
        // Made together with the table, so a row holds the finished fault and the loop has nothing
        // left to do but compare.
        Fault fault;
        // Compared apart from the text, because many texts share a kind: an empty answer, a frame
        // too short and a wrong byte count are all bad_length. A fault with the right words and
        // the wrong kind fails here.
        FaultKind kind;
        // The whole text, character by character. Several functions take two numbers of the same
        // sort, where what came goes before what was asked: reply_from_slave(3, 2) is slave 3
        // answering a request to slave 2. Swapped, they would still read as a proper sentence, and
        // this comparison is what notices.
        std::string text;
    };
    using K = FaultKind;
    // `marked` is the number of bytes that came with an error, and the flags say of which kind.
    // The total of 9 is handed to line_errors apart from them, which gives "3 of 9 bytes". The
    // same errors are rendered twice below: once parity has been ruled out, the text blames the
    // baud rate alone.
    modbus::LineErrors framing;
    framing.marked = 3;
    framing.framing = true;
    // For errors that are known to be there but not which of the two kinds they are; the text then
    // names both, "framing or parity errors".
    modbus::LineErrors unnamed;
    unnamed.marked = 2;
    unnamed.framing_or_parity = true;
    // With `marked` left unset the text cannot give a number and says "some of 9 bytes". It must
    // not come out as "0 of 9", which would deny the error.
    modbus::LineErrors windows;  // which kinds, not how many
    windows.parity = true;
    // A break gets a hint of its own: a line held low points to the wiring, not to the baud rate
    // or the parity.
    modbus::LineErrors low;
    low.marked = 1;
    low.breaks = true;
    // An overrun marks no byte, since the bytes concerned never arrived. It therefore gets a
    // sentence of its own, in which the 9 is what did come and not a total that includes the loss.
    modbus::LineErrors lost;
    lost.overrun = true;
    // A note goes in brackets behind the fault's text and leaves its kind alone; an empty note
    // adds nothing, not even the brackets. A late answer found already waiting has no exact time,
    // so its text says "more than 1000 ms". With no framing left to try, std::nullopt turns "8O1
    // next" into advice on what to check. Function codes and CRCs are shown in hex, exception
    // codes in decimal, so exception(0x42) reads as 66.
    const std::vector<Row> rows{
        {"address", faults::address_out_of_range(70000), K::invalid_request,
         "address 70000 outside 0 to 65535"},
        {"slave", faults::slave_out_of_range(300), K::invalid_request,
         "slave address 300 outside 0 to 255"},
        {"register value", faults::register_value_out_of_range(-1), K::invalid_request,
         "register value -1 outside 0 to 65535"},
        {"quantity", faults::quantity_out_of_range(126, 125), K::invalid_request,
         "quantity 126 outside 1 to 125"},
        {"registers to write", faults::register_count_out_of_range(124, 123), K::invalid_request,
         "124 registers to write, outside 1 to 123"},
        {"past the end", faults::addresses_past_the_end(65530, 65539), K::invalid_request,
         "addresses 65530 to 65539 reach past 65535"},
        {"broadcast read", faults::broadcast_read(), K::invalid_request,
         "a broadcast to slave 0 cannot be read"},
        {"no response", faults::no_response(1000ms), K::timeout, "no response within 1000 ms"},
        {"incomplete", faults::incomplete_response(1000ms, 6, 9), K::incomplete,
         "incomplete response within 1000 ms: 6 of 9 bytes"},
        {"incomplete, length unknown", faults::incomplete_response(1000ms, 1, std::nullopt),
         K::incomplete, "incomplete response within 1000 ms: 1 byte"},
        {"incomplete, two of unknown length", faults::incomplete_response(1000ms, 2, std::nullopt),
         K::incomplete, "incomplete response within 1000 ms: 2 bytes"},
        {"incomplete, one of many", faults::incomplete_response(1000ms, 1, 8), K::incomplete,
         "incomplete response within 1000 ms: 1 of 8 bytes"},
        {"other ids", faults::no_answer_with_id(7, 1000ms, 3), K::timeout,
         "no answer with transaction id 7 within 1000 ms; 3 answers with other ids skipped"},
        {"another id", faults::no_answer_with_id(1, 1000ms, 1), K::timeout,
         "no answer with transaction id 1 within 1000 ms; 1 answer with another id skipped"},
        {"late answer",
         faults::noted(faults::no_response(1000ms), faults::late_answer_note(1400ms, false)),
         K::timeout,
         "no response within 1000 ms (the previous answer came 1400 ms after its request: the "
         "slave is slower than the time-out)"},
        {"late answer found waiting",
         faults::noted(faults::no_response(1000ms), faults::late_answer_note(1000ms, true)),
         K::timeout,
         "no response within 1000 ms (the previous answer came more than 1000 ms after its "
         "request: the slave is slower than the time-out)"},
        {"framings tried",
         faults::noted(faults::no_response(1000ms),
                       faults::framings_tried_note({"8N1", "8E1"}, 19200, "8O1")),
         K::timeout, "no response within 1000 ms (tried 8N1 and 8E1 at 19200 baud; 8O1 next)"},
        {"every framing tried",
         faults::noted(
             faults::no_response(1000ms),
             faults::framings_tried_note({"8N1", "8E1", "8O1", "8N2"}, 19200, std::nullopt)),
         K::timeout,
         "no response within 1000 ms (tried 8N1, 8E1, 8O1 and 8N2 at 19200 baud: check the "
         "Slave ID, the wiring and the baud rate)"},
        {"no note", faults::noted(faults::no_response(1000ms), ""), K::timeout,
         "no response within 1000 ms"},
        {"exception 2", faults::exception(2), K::exception,
         "Modbus exception 2 (Illegal Data Address)"},
        {"exception 11", faults::exception(11), K::exception,
         "Modbus exception 11 (Gateway Target Device Failed to Respond)"},
        {"unknown exception", faults::exception(0x42), K::exception,
         "Modbus exception 66 (Unknown)"},
        {"CRC", faults::crc_mismatch(0x7B05, 0x7A05), K::crc,
         "CRC mismatch (received 0x7B05, computed 0x7A05)"},
        {"another slave", faults::reply_from_slave(3, 2), K::wrong_slave,
         "reply from slave 3, not 2"},
        {"another unit", faults::reply_from_unit(2, 1), K::wrong_slave, "reply from unit 2, not 1"},
        {"function", faults::wrong_function(0x04, 0x03), K::wrong_function,
         "wrong function code 0x04 in answer, expected 0x03"},
        {"empty", faults::empty_answer(), K::bad_length, "empty answer"},
        {"malformed exception", faults::malformed_exception(3), K::bad_length,
         "malformed exception answer of 3 bytes"},
        {"malformed exception of one byte", faults::malformed_exception(1), K::bad_length,
         "malformed exception answer of 1 byte"},
        {"no byte count", faults::no_byte_count(), K::bad_length, "answer without byte count"},
        {"byte count", faults::byte_count_mismatch(4, 1, 2), K::bad_length,
         "byte count 4 does not match quantity 1 (expected 2)"},
        {"data bytes", faults::data_bytes_mismatch(3, 2), K::bad_length,
         "answer holds 3 data bytes, byte count says 2"},
        {"one data byte", faults::data_bytes_mismatch(1, 2), K::bad_length,
         "answer holds 1 data byte, byte count says 2"},
        {"write answer", faults::write_answer_size(4), K::bad_length,
         "write answer of 4 bytes, expected 5"},
        {"write answer of one byte", faults::write_answer_size(1), K::bad_length,
         "write answer of 1 byte, expected 5"},
        {"write echo", faults::write_echo_differs(1, 4, 1, 3), K::bad_echo,
         "write echo differs: address 1 value 0x0004, sent address 1 value 0x0003"},
        {"write confirmation", faults::write_confirmation_differs(1, 3, 1, 2), K::bad_echo,
         "write confirmation differs: address 1 quantity 3, sent address 1 quantity 2"},
        {"too short", faults::frame_too_short(3), K::bad_length, "frame of 3 bytes is too short"},
        {"one byte, too short", faults::frame_too_short(1), K::bad_length,
         "frame of 1 byte is too short"},
        {"longer", faults::answer_longer_than_expected(14, 9), K::bad_length,
         "answer longer than expected: 14 bytes, expected 9"},
        {"unrecognised", faults::unrecognised_function(0x00, 255), K::framing,
         "unrecognised answer: function code 0x00 from slave 255"},
        {"too long", faults::frame_longer_than_allowed(260, 256), K::framing,
         "frame longer than allowed: 260 bytes announced, at most 256"},
        {"protocol id", faults::bad_mbap_protocol_id(1), K::framing, "bad MBAP protocol id 1"},
        {"MBAP length", faults::bad_mbap_length(300), K::framing, "bad MBAP length 300"},
        {"busy line", faults::line_stayed_busy(3250ms, 4000), K::busy_line,
         "the line did not fall silent within 3250 ms (4000 bytes dropped); nothing was sent"},
        {"busy line, one byte", faults::line_stayed_busy(250ms, 1), K::busy_line,
         "the line did not fall silent within 250 ms (1 byte dropped); nothing was sent"},
        {"framing errors", faults::line_errors(framing, 9, false), K::line_error,
         "3 of 9 bytes came with framing errors (the baud rate or the parity differs from the "
         "device's)"},
        {"at every parity", faults::line_errors(framing, 9, true), K::line_error,
         "3 of 9 bytes came with framing errors at every parity: the baud rate differs from the "
         "device's"},
        {"marked, kind unknown", faults::line_errors(unnamed, 9, false), K::line_error,
         "2 of 9 bytes came with framing or parity errors (the baud rate or the parity differs "
         "from the device's)"},
        {"kinds, not how many", faults::line_errors(windows, 9, false), K::line_error,
         "some of 9 bytes came with parity errors (the baud rate or the parity differs from the "
         "device's)"},
        {"a break", faults::line_errors(low, 9, false), K::line_error,
         "1 of 9 bytes came with breaks (the line was held low: check the wiring)"},
        {"a break in the one byte", faults::line_errors(low, 1, false), K::line_error,
         "1 of 1 byte came with breaks (the line was held low: check the wiring)"},
        {"kinds of one byte, not how many", faults::line_errors(windows, 1, false), K::line_error,
         "some of 1 byte came with parity errors (the baud rate or the parity differs from the "
         "device's)"},
        {"an overrun", faults::line_errors(lost, 9, false), K::line_error,
         "the serial port lost bytes (an overrun) while 9 came: the computer did not read them "
         "in time"},
    };
    for_each_row(rows, [](const Row& row) {
        CHECK(row.fault.kind == row.kind);
        CHECK(row.fault.text == row.text);
        // The code must agree with the number in the text. "Modbus exception " is 17 characters
        // long, and std::stoi reads on from there and stops at the blank: "66 (Unknown)" gives 66.
        // If those first words change, the 17 must change with them. Other kinds must leave the
        // code at 0, so that a caller cannot take a time-out for an exception of the slave.
        if (row.kind == K::exception)
            CHECK(int(row.fault.exception_code) == std::stoi(row.text.substr(17)));
        else
            CHECK(row.fault.exception_code == 0);
    });
}

// These failures end a request by an exception, so next to kind and text they carry a LinkFault
// that says what became of the link. A caller can act on that without reading the words.
TEST_CASE("link_failures") {
    struct Row {
        std::string name;
        // Held as a value and never thrown here: the test is about what the error says, not about
        // where it is raised.
        ModbusError failure;
        // `link` in all rows but one: a TCP port out of range is a wrong setting, found without
        // any link, and so an invalid_request.
        FaultKind kind;
        // `failed` is shared by quite different causes, among them a send that timed out, a
        // refused permission and a name lookup; there the text alone tells them apart. The TCP
        // port's row has `failed` as well, though its kind is not `link`, so look at the kind
        // before giving this value a meaning.
        LinkFault link;
        // Where the system gave a reason, its own words are kept in the text, and a hint is put
        // behind them if there is one. system_failure has none to add and passes the words on as
        // they are.
        std::string text;
    };
    // permission_denied has two forms. With the system's message alone it asks about the 'dialout'
    // group; with an owner given as well, that hint gives way to one that names the owner, since
    // joining the group would not help there.
    const std::vector<Row> rows{
        {"cancelled", faults::request_cancelled(), FaultKind::link, LinkFault::cancelled,
         "request cancelled: the link was closed"},
        {"closed", faults::link_closed(), FaultKind::link, LinkFault::closed, "the link is closed"},
        {"hung up", faults::closed_by_slave("End of file"), FaultKind::link, LinkFault::hung_up,
         "the slave closed the connection (End of file)"},
        {"unreachable", faults::cannot_reach("10.0.0.9:502"), FaultKind::link,
         LinkFault::unreachable, "cannot reach 10.0.0.9:502"},
        {"sending", faults::sending_timed_out(), FaultKind::link, LinkFault::failed,
         "sending did not complete in time"},
        {"gone", faults::port_gone("/dev/ttyUSB0", "Input/output error"), FaultKind::link,
         LinkFault::gone, "/dev/ttyUSB0 is gone (unplugged?): Input/output error"},
        {"busy", faults::port_busy("Device or resource busy"), FaultKind::link, LinkFault::busy,
         "Device or resource busy (another program holds the port)"},
        {"permission", faults::permission_denied("Permission denied"), FaultKind::link,
         LinkFault::failed, "Permission denied (is your user in the 'dialout' group?)"},
        {"permission, another user's pty",
         faults::permission_denied("Permission denied", "root, group tty"), FaultKind::link,
         LinkFault::failed,
         "Permission denied (it belongs to root, group tty: make it as your own user, or open it "
         "as that one)"},
        {"lookup", faults::lookup_timed_out("plc.test", 1000ms), FaultKind::link, LinkFault::failed,
         "name lookup for plc.test did not finish within 1000 ms"},
        {"TCP port", faults::tcp_port_out_of_range(0), FaultKind::invalid_request,
         LinkFault::failed, "TCP port 0 outside 1 to 65535"},
        {"wake-up", faults::no_wake_up("Too many open files"), FaultKind::link, LinkFault::failed,
         "cannot make a wake-up for the line: Too many open files"},
        {"the system's", faults::system_failure("Connection reset by peer"), FaultKind::link,
         LinkFault::failed, "Connection reset by peer"},
    };
    for_each_row(rows, [](const Row& row) {
        CHECK(row.failure.kind() == row.kind);
        CHECK(row.failure.link_fault() == row.link);
        // what() is the text alone, with neither the kind nor the link fault mixed in.
        CHECK(std::string(row.failure.what()) == row.text);
    });
}
