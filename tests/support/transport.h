#pragma once
// The two links a test runs over, as a column of its tables.

namespace korvane::test {

enum class Transport { rtu, tcp };

inline const char* to_string(Transport transport) {
    return transport == Transport::rtu ? "rtu" : "tcp";
}

}  // namespace korvane::test
