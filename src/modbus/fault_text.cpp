/*
 * Puts what went wrong with a request or the link into words, as a Fault or a ModbusError. Small
 * helpers format the numbers and join a text to its kind; the functions after them choose the kind
 * and build the sentence. They test no ranges and throw no fault themselves: the caller has found
 * the failure, and decides what to do with the object returned. No state is kept between calls.
 * The two note functions return plain strings, which noted() can add to a fault.
 */
#include "modbus/fault_text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "modbus/count_text.h"

namespace korvane::modbus::faults {
namespace {

std::string hex_byte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Four digits are the most a 16-bit value needs, so six characters and the terminator fit the
// buffer: 10 gives "0x000A".
std::string hex_word(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// The parameter's type fixes the unit: a caller's two seconds are converted on the way in and read
// "2000 ms".
std::string ms(milliseconds time) {
    return std::to_string(time.count()) + " ms";
}

std::string bytes(std::size_t count) {
    return counted(count, "byte", "bytes");
}

// Leaves exception_code at its default of 0, which is why exception() builds its Fault without
// this helper.
Fault fault(FaultKind kind, std::string text) {
    return Fault{kind, std::move(text)};
}

// The kind stays FaultKind::link except for tcp_port_out_of_range(), which passes its own.
ModbusError failure(LinkFault link, std::string text, FaultKind kind = FaultKind::link) {
    return ModbusError(link, std::move(text), kind);
}

}  // namespace

// Takes an int, not a 16-bit value, so that a refused address such as -1 or 70000 is shown as it
// was given.
Fault address_out_of_range(int address) {
    return fault(FaultKind::invalid_request,
                 "address " + std::to_string(address) + " outside 0 to 65535");
}

Fault slave_out_of_range(int slave) {
    return fault(FaultKind::invalid_request,
                 "slave address " + std::to_string(slave) + " outside 0 to 255");
}

Fault register_value_out_of_range(int value) {
    return fault(FaultKind::invalid_request,
                 "register value " + std::to_string(value) + " outside 0 to 65535");
}

// The noun is chosen here and not by counted(), which takes a std::size_t: a count of -1 would
// turn into a huge number there.
Fault register_count_out_of_range(int count, int limit) {
    return fault(FaultKind::invalid_request,
                 std::to_string(count) + (count == 1 ? " register" : " registers") +
                     " to write, outside 1 to " + std::to_string(limit));
}

Fault quantity_out_of_range(int quantity, int limit) {
    return fault(FaultKind::invalid_request,
                 "quantity " + std::to_string(quantity) + " outside 1 to " + std::to_string(limit));
}

// Both ends are ints, so a last address of 65539 is shown as such and does not wrap to 3.
Fault addresses_past_the_end(int first, int last) {
    return fault(FaultKind::invalid_request, "addresses " + std::to_string(first) + " to " +
                                                 std::to_string(last) + " reach past 65535");
}

Fault broadcast_read() {
    return fault(FaultKind::invalid_request, "a broadcast to slave 0 cannot be read");
}

Fault no_response(milliseconds timeout) {
    return fault(FaultKind::timeout, "no response within " + ms(timeout));
}

Fault incomplete_response(milliseconds timeout, std::size_t received,
                          std::optional<std::size_t> expected) {
    // With a known length the noun follows the expected count: "3 of 8 bytes", "0 of 1 byte". With
    // none, only what came is told: "3 bytes".
    const std::string text =
        "incomplete response within " + ms(timeout) + ": " +
        (expected ? std::to_string(received) + " of " + bytes(*expected) : bytes(received));
    return fault(FaultKind::incomplete, text);
}

// Counts as a time-out although answers came, because none of them was this request's.
Fault no_answer_with_id(std::uint16_t id, milliseconds timeout, std::size_t skipped) {
    const std::string others =
        skipped == 1 ? " answer with another id skipped" : " answers with other ids skipped";
    return fault(FaultKind::timeout, "no answer with transaction id " + std::to_string(id) +
                                         " within " + ms(timeout) + "; " + std::to_string(skipped) +
                                         others);
}

// Only the text grows; kind and exception_code stay, so callers that go by the kind see no
// difference. The parameter hides the helper fault() inside this function.
Fault noted(Fault fault, const std::string& note) {
    if (!note.empty()) {
        fault.text += " (" + note + ")";
    }
    return fault;
}

// With at_least the time is a lower bound: 300 ms then reads "more than 300 ms". The leading
// std::string is needed, as two character pointers cannot be added.
std::string late_answer_note(milliseconds after, bool at_least) {
    return std::string("the previous answer came ") + (at_least ? "more than " : "") + ms(after) +
           " after its request: the slave is slower than the time-out";
}

std::string framings_tried_note(const std::vector<std::string>& tried, int baud,
                                const std::optional<std::string>& next) {
    std::string text = "tried ";
    for (std::size_t i = 0; i < tried.size(); ++i) {
        // The test for the first name comes before the one for the last, so a single name gets no
        // " and " in front. Three names read "8N1, 8E1 and 8O1".
        text += i == 0 ? "" : i + 1 == tried.size() ? " and " : ", ";
        text += tried[i];
    }
    text += " at " + std::to_string(baud) + " baud";
    // While a framing is left to try, the note names it; the advice on what to check is kept for
    // when there is none.
    if (next) {
        return text + "; " + *next + " next";
    }
    return text + ": check the Slave ID, the wiring and the baud rate";
}

// Gives nullptr for a code without a name here, such as 0x07, so a caller must test the result
// before making a string of it, as exception() does.
const char* exception_name(std::uint8_t code) {
    // MODBUS Application Protocol V1.1b3, 7.
    switch (code) {
        case 0x01:
            return "Illegal Function";
        case 0x02:
            return "Illegal Data Address";
        case 0x03:
            return "Illegal Data Value";
        case 0x04:
            return "Server Device Failure";
        case 0x05:
            return "Acknowledge";
        case 0x06:
            return "Server Device Busy";
        case 0x08:
            return "Memory Parity Error";
        case 0x0A:
            return "Gateway Path Unavailable";
        case 0x0B:
            return "Gateway Target Device Failed to Respond";
        default:
            return nullptr;
    }
}

// The text shows the code in decimal: 0x0B reads "Modbus exception 11 (Gateway Target Device
// Failed to Respond)". The code also goes into the Fault as a number, so a caller need not parse
// the text.
Fault exception(std::uint8_t code) {
    const char* name = exception_name(code);
    return Fault{
        FaultKind::exception,
        "Modbus exception " + std::to_string(code) + " (" + (name ? name : "Unknown") + ")", code};
}

// Both values are shown as numbers, high byte first, while the wire carries the low byte first:
// 0x0A84 appears in a trace as 84 0A.
Fault crc_mismatch(std::uint16_t received, std::uint16_t computed) {
    return fault(FaultKind::crc, "CRC mismatch (received " + hex_word(received) + ", computed " +
                                     hex_word(computed) + ")");
}

Fault reply_from_slave(std::uint8_t from, std::uint8_t asked) {
    return fault(FaultKind::wrong_slave,
                 "reply from slave " + std::to_string(from) + ", not " + std::to_string(asked));
}

// Same kind as reply_from_slave(), so callers treat both alike; only the word differs, since
// Modbus TCP speaks of units.
Fault reply_from_unit(std::uint8_t from, std::uint8_t asked) {
    return fault(FaultKind::wrong_slave,
                 "reply from unit " + std::to_string(from) + ", not " + std::to_string(asked));
}

// Hexadecimal keeps the exception bit visible: 0x83 is function 0x03 with 0x80 set.
Fault wrong_function(std::uint8_t received, std::uint8_t expected) {
    return fault(FaultKind::wrong_function, "wrong function code " + hex_byte(received) +
                                                " in answer, expected " + hex_byte(expected));
}

Fault empty_answer() {
    return fault(FaultKind::bad_length, "empty answer");
}

Fault malformed_exception(std::size_t size) {
    return fault(FaultKind::bad_length, "malformed exception answer of " + bytes(size));
}

Fault no_byte_count() {
    return fault(FaultKind::bad_length, "answer without byte count");
}

// The expected size is handed in because the quantity alone does not give it: 10 registers fill 20
// bytes, 10 coils only 2.
Fault byte_count_mismatch(std::size_t byte_count, int quantity, std::size_t expected) {
    return fault(FaultKind::bad_length, "byte count " + std::to_string(byte_count) +
                                            " does not match quantity " + std::to_string(quantity) +
                                            " (expected " + std::to_string(expected) + ")");
}

Fault data_bytes_mismatch(std::size_t data_bytes, std::size_t byte_count) {
    return fault(FaultKind::bad_length, "answer holds " +
                                            counted(data_bytes, "data byte", "data bytes") +
                                            ", byte count says " + std::to_string(byte_count));
}

// The 5 bytes are the function code, two of address and two of value or quantity.
Fault write_answer_size(std::size_t size) {
    return fault(FaultKind::bad_length, "write answer of " + bytes(size) + ", expected 5");
}

// The value is in hex because a coil is switched on with 0xFF00, which is harder to recognise as
// 65280.
Fault write_echo_differs(std::uint16_t address, std::uint16_t value, std::uint16_t sent_address,
                         std::uint16_t sent_value) {
    return fault(FaultKind::bad_echo, "write echo differs: address " + std::to_string(address) +
                                          " value " + hex_word(value) + ", sent address " +
                                          std::to_string(sent_address) + " value " +
                                          hex_word(sent_value));
}

// Shares bad_echo with write_echo_differs(), but a quantity is a plain count and so stays decimal.
Fault write_confirmation_differs(std::uint16_t address, std::uint16_t quantity,
                                 std::uint16_t sent_address, std::uint16_t sent_quantity) {
    return fault(FaultKind::bad_echo,
                 "write confirmation differs: address " + std::to_string(address) + " quantity " +
                     std::to_string(quantity) + ", sent address " + std::to_string(sent_address) +
                     " quantity " + std::to_string(sent_quantity));
}

Fault frame_too_short(std::size_t size) {
    return fault(FaultKind::bad_length, "frame of " + bytes(size) + " is too short");
}

Fault answer_longer_than_expected(std::size_t size, std::size_t expected) {
    return fault(FaultKind::bad_length, "answer longer than expected: " + bytes(size) +
                                            ", expected " + std::to_string(expected));
}

// Framing and not wrong_function: the length of an answer with an unknown function code cannot be
// told, so no frame can be cut.
Fault unrecognised_function(std::uint8_t function, std::uint8_t slave) {
    return fault(FaultKind::framing, "unrecognised answer: function code " + hex_byte(function) +
                                         " from slave " + std::to_string(slave));
}

Fault frame_longer_than_allowed(std::size_t announced, std::size_t most) {
    return fault(FaultKind::framing, "frame longer than allowed: " + bytes(announced) +
                                         " announced, at most " + std::to_string(most));
}

// Modbus uses protocol id 0, so another value means the bytes are no sound MBAP header.
Fault bad_mbap_protocol_id(std::uint16_t protocol) {
    return fault(FaultKind::framing, "bad MBAP protocol id " + std::to_string(protocol));
}

Fault bad_mbap_length(std::uint16_t length) {
    return fault(FaultKind::framing, "bad MBAP length " + std::to_string(length));
}

Fault answer_is_modbus_tcp() {
    return fault(FaultKind::framing, "the answer is Modbus TCP (MBAP): choose \"Modbus TCP\"");
}

Fault answer_is_modbus_rtu() {
    return fault(FaultKind::framing, "the answer is Modbus RTU: choose \"Modbus RTU over TCP\"");
}

Fault line_stayed_busy(milliseconds waited, std::size_t dropped) {
    return fault(FaultKind::busy_line, "the line did not fall silent within " + ms(waited) + " (" +
                                           bytes(dropped) + " dropped); nothing was sent");
}

// Builds up to two parts, joined by "; ": the errors that bytes came with, then the bytes lost to
// an overrun. At least one flag must be set, or the text stays empty. With parity, 2 marked and a
// count of 8 it starts "2 of 8 bytes came with parity errors".
Fault line_errors(const LineErrors& errors, std::size_t count, bool at_every_framing) {
    std::vector<std::string> kinds;
    if (errors.framing) {
        kinds.emplace_back("framing errors");
    }
    if (errors.parity) {
        kinds.emplace_back("parity errors");
    }
    // The unspecific flag counts only when neither exact one is set; otherwise the same errors
    // would be named twice.
    if (errors.framing_or_parity && !errors.framing && !errors.parity) {
        kinds.emplace_back("framing or parity errors");
    }
    if (errors.breaks) {
        kinds.emplace_back("breaks");
    }
    const std::string total = std::to_string(count);
    std::string text;
    if (!kinds.empty()) {
        // With no marked bytes the number is unknown, hence "some of". The smaller value is taken
        // so that the text cannot claim more bytes than were read: 5 marked of 3 reads "3 of 3
        // bytes".
        text = errors.marked > 0
                   ? std::to_string(std::min(errors.marked, count)) + " of " + bytes(count)
                   : "some of " + bytes(count);
        text += " came with " + kinds[0];
        for (std::size_t i = 1; i < kinds.size(); ++i) {
            text += " and " + kinds[i];
        }
        // Breaks are left out here, so the wiring hint appears only when they are the sole kind.
        // Parity errors together with breaks get the baud rate hint.
        const bool garbled = errors.framing || errors.parity || errors.framing_or_parity;
        // Errors at every parity rule the parity out as the cause, which leaves the baud rate.
        if (garbled && at_every_framing) {
            text += " at every parity: the baud rate differs from the device's";
        } else if (garbled) {
            text += " (the baud rate or the parity differs from the device's)";
        } else {
            text += " (the line was held low: check the wiring)";
        }
    }
    // An overrun is told apart from the kinds above because its bytes are missing, not damaged;
    // the count is of those that did come.
    if (errors.overrun) {
        const std::string lost = "the serial port lost bytes (an overrun) while " + total + " came";
        // The explanation is added only when the overrun stands alone; after other errors it is
        // appended without one.
        text =
            text.empty() ? lost + ": the computer did not read them in time" : text + "; " + lost;
    }
    return fault(FaultKind::line_error, text);
}

ModbusError request_cancelled() {
    return failure(LinkFault::cancelled, "request cancelled: the link was closed");
}

ModbusError link_closed() {
    return failure(LinkFault::closed, "the link is closed");
}

ModbusError closed_by_slave(const std::string& reason) {
    return failure(LinkFault::hung_up, "the slave closed the connection (" + reason + ")");
}

ModbusError cannot_reach(const std::string& peer) {
    return failure(LinkFault::unreachable, "cannot reach " + peer);
}

// Its kind is link and not timeout, which is meant for a missing answer: here the request itself
// did not get out in time.
ModbusError sending_timed_out() {
    return failure(LinkFault::failed, "sending did not complete in time");
}

ModbusError port_gone(const std::string& device, const std::string& reason) {
    return failure(LinkFault::gone, device + " is gone (unplugged?): " + reason);
}

ModbusError port_busy(const std::string& reason) {
    return failure(LinkFault::busy, reason + " (another program holds the port)");
}

ModbusError permission_denied(const std::string& reason, const std::string& owner) {
    // A named owner must be handled first, since the hint about the group below would send the
    // user the wrong way.
    if (!owner.empty()) {
        // A pty pair made by root is root's: no group lets another user in.
        return failure(LinkFault::failed,
                       reason + " (it belongs to " + owner +
                           ": make it as your own user, or open it as that one)");
    }
    // The most common failure on a fresh Linux machine: serial ports belong
    // to the group dialout, and a new user is not in it.
    return failure(LinkFault::failed, reason + " (is your user in the 'dialout' group?)");
}

ModbusError lookup_timed_out(const std::string& host, milliseconds budget) {
    return failure(LinkFault::failed,
                   "name lookup for " + host + " did not finish within " + ms(budget));
}

// The one ModbusError here of kind invalid_request: the port number cannot be used as asked,
// whatever the state of the network.
ModbusError tcp_port_out_of_range(int port) {
    return failure(LinkFault::failed, "TCP port " + std::to_string(port) + " outside 1 to 65535",
                   FaultKind::invalid_request);
}

ModbusError no_wake_up(const std::string& reason) {
    return failure(LinkFault::failed, "cannot make a wake-up for the line: " + reason);
}

ModbusError system_failure(const std::string& reason) {
    return failure(LinkFault::failed, reason);
}

}  // namespace korvane::modbus::faults
