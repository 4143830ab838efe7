#pragma once
#include <functional>
#include <string>

namespace korvane {

// The tap callback of a tapping client: a direction ("TX" or "RX") and the
// chunk as hex text. Called on the thread that makes the request.
using LogCallback = std::function<void(const std::string& direction, const std::string& hex_data)>;

}  // namespace korvane
