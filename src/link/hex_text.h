#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace korvane {

// "00 0A FF": two upper-case digits a byte, one blank between bytes.
std::string hex_text(std::span<const std::uint8_t> bytes);

}  // namespace korvane
