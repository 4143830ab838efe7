#pragma once
// The texts of the engine's faults, each made in one place from its values.

#include <chrono>
#include <cstddef>
#include <string>

#include "modbus/line_framing.h"

namespace korvane::modbus {

// RTU: bytes kept arriving, so nothing was sent into them.
std::string busy_line_text(std::chrono::milliseconds waited, std::size_t dropped);
// What a time-out adds once an answer came later than the time-out before.
std::string late_answer_note(std::chrono::milliseconds after, bool at_least);
// An answer whose bytes came with line errors, of `bytes` read for it;
// `at_every_framing`: the framing search met errors at each framing.
std::string line_errors_text(const LineErrors& errors, std::size_t bytes, bool at_every_framing);

}  // namespace korvane::modbus
