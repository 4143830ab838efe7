#pragma once
#include <functional>
#include <string>

namespace korvane {

// The tap callback of a tapping client: a direction and its text. Called on
// the thread that makes the request, in the order things happened:
//   "TX", "RX": a frame sent, a chunk received (or read to be dropped), as
//     hex text;
//   "TIMEOUT", "EXCEPTION", "FAULT": the request whose lines came last
//     failed: no (whole) answer in time, an exception, any other fault of its
//     answer; the text is the fault's.
using LogCallback = std::function<void(const std::string& direction, const std::string& hex_data)>;

namespace tap_direction {
inline constexpr const char* tx = "TX";
inline constexpr const char* rx = "RX";
inline constexpr const char* timed_out = "TIMEOUT";
inline constexpr const char* exception = "EXCEPTION";
inline constexpr const char* fault = "FAULT";
}  // namespace tap_direction

}  // namespace korvane
