#include "modbus/fault_text.h"

#include <algorithm>
#include <vector>

namespace korvane::modbus {

std::string busy_line_text(std::chrono::milliseconds waited, std::size_t dropped) {
    return "the line did not fall silent within " + std::to_string(waited.count()) + " ms (" +
           std::to_string(dropped) + " bytes dropped); nothing was sent";
}

std::string late_answer_note(std::chrono::milliseconds after, bool at_least) {
    return std::string("the previous answer came ") + (at_least ? "more than " : "") +
           std::to_string(after.count()) +
           " ms after its request: the slave is slower than the time-out";
}

std::string line_errors_text(const LineErrors& errors, std::size_t bytes, bool at_every_framing) {
    std::vector<std::string> kinds;
    if (errors.framing) {
        kinds.emplace_back("framing errors");
    }
    if (errors.parity) {
        kinds.emplace_back("parity errors");
    }
    if (errors.framing_or_parity && !errors.framing && !errors.parity) {
        kinds.emplace_back("framing or parity errors");
    }
    if (errors.breaks) {
        kinds.emplace_back("breaks");
    }
    const std::string total = std::to_string(bytes);
    std::string text;
    if (!kinds.empty()) {
        text = errors.marked > 0
                   ? std::to_string(std::min(errors.marked, bytes)) + " of " + total + " bytes"
                   : "some of " + total + " bytes";
        text += " came with " + kinds[0];
        for (std::size_t i = 1; i < kinds.size(); ++i) {
            text += " and " + kinds[i];
        }
        const bool garbled = errors.framing || errors.parity || errors.framing_or_parity;
        if (garbled && at_every_framing) {
            text += " at every parity: the baud rate differs from the device's";
        } else if (garbled) {
            text += " (the baud rate or the parity differs from the device's)";
        } else {
            text += " (the line was held low: check the wiring)";
        }
    }
    if (errors.overrun) {
        const std::string lost = "the serial port lost bytes (an overrun) while " + total + " came";
        text =
            text.empty() ? lost + ": the computer did not read them in time" : text + "; " + lost;
    }
    return text;
}

}  // namespace korvane::modbus
