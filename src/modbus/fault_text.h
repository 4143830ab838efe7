#pragma once
// Every fault of the engine, made in one place from its values: a request's
// fault (a Fault: its kind, its text, an exception's code) and a failure of
// the link (a ModbusError: its kind and its text). Nothing else in the
// engine writes a fault's words, so that a change of wording is made here,
// and seen by the test that renders each of them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "modbus/client.h"
#include "modbus/line_framing.h"

namespace korvane::modbus::faults {

using std::chrono::milliseconds;

// The request could not go in a frame (invalid_request).
Fault address_out_of_range(int address);
Fault slave_out_of_range(int slave);
Fault register_value_out_of_range(int value);
Fault register_count_out_of_range(int count, int limit);
Fault quantity_out_of_range(int quantity, int limit);
Fault addresses_past_the_end(int first, int last);
Fault broadcast_read();

// Nothing, or part of an answer, came in time (timeout, incomplete).
Fault no_response(milliseconds timeout);
Fault incomplete_response(milliseconds timeout, std::size_t received,
                          std::optional<std::size_t> expected);
// TCP: answers came, but none with this request's transaction id.
Fault no_answer_with_id(std::uint16_t id, milliseconds timeout, std::size_t skipped);
// The fault with a note in brackets after its text; as it is without one.
Fault noted(Fault fault, const std::string& note);
// What a time-out adds in brackets.
std::string late_answer_note(milliseconds after, bool at_least);
// "tried 8N1 and 8E1 at 19200 baud; 8O1 next"; without a next one, what to
// check instead. `tried` holds the framings' names in the order tried.
std::string framings_tried_note(const std::vector<std::string>& tried, int baud,
                                const std::optional<std::string>& next);

// The slave refused the request (exception), with the standard's name.
Fault exception(std::uint8_t code);
const char* exception_name(std::uint8_t code);

// The answer is not this request's, or not sound.
Fault crc_mismatch(std::uint16_t received, std::uint16_t computed);
Fault reply_from_slave(std::uint8_t from, std::uint8_t asked);
Fault reply_from_unit(std::uint8_t from, std::uint8_t asked);
Fault wrong_function(std::uint8_t received, std::uint8_t expected);
Fault empty_answer();
Fault malformed_exception(std::size_t size);
Fault no_byte_count();
Fault byte_count_mismatch(std::size_t byte_count, int quantity, std::size_t expected);
Fault data_bytes_mismatch(std::size_t data_bytes, std::size_t byte_count);
Fault write_answer_size(std::size_t size);
Fault write_echo_differs(std::uint16_t address, std::uint16_t value, std::uint16_t sent_address,
                         std::uint16_t sent_value);
Fault write_confirmation_differs(std::uint16_t address, std::uint16_t quantity,
                                 std::uint16_t sent_address, std::uint16_t sent_quantity);
Fault frame_too_short(std::size_t size);
Fault answer_longer_than_expected(std::size_t size, std::size_t expected);
// No frame can be cut from the bytes (framing).
Fault unrecognised_function(std::uint8_t function, std::uint8_t slave);
Fault frame_longer_than_allowed(std::size_t announced, std::size_t most);
Fault bad_mbap_protocol_id(std::uint16_t protocol);
Fault bad_mbap_length(std::uint16_t length);
// The bytes that came back are the other protocol's (framing).
Fault answer_is_modbus_tcp();
Fault answer_is_modbus_rtu();

// RTU: bytes kept arriving, so nothing was sent into them (busy_line).
Fault line_stayed_busy(milliseconds waited, std::size_t dropped);
// RTU: the answer's bytes came with line errors, of `count` read for it;
// `at_every_framing`: the framing search met errors at each (line_error).
Fault line_errors(const LineErrors& errors, std::size_t count, bool at_every_framing);

// The link failed (link), each known by its LinkFault.
ModbusError request_cancelled();
ModbusError link_closed();
ModbusError closed_by_slave(const std::string& reason);
ModbusError cannot_reach(const std::string& peer);
ModbusError sending_timed_out();
ModbusError port_gone(const std::string& device, const std::string& reason);
ModbusError port_busy(const std::string& reason);
// `owner`: who the port belongs to where that is not the serial ports' group.
ModbusError permission_denied(const std::string& reason, const std::string& owner = {});
ModbusError lookup_timed_out(const std::string& host, milliseconds budget);
ModbusError tcp_port_out_of_range(int port);
ModbusError no_wake_up(const std::string& reason);
// Any other failure, in the system's own words.
ModbusError system_failure(const std::string& reason);

}  // namespace korvane::modbus::faults
