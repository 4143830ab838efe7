#pragma once
// A count with its noun, as the texts the user reads put it: "1 byte",
// "0 bytes", "2 bytes".
#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::modbus {

inline std::string counted(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace korvane::modbus
