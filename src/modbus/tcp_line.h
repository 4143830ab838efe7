#pragma once
#include "modbus/line.h"

namespace korvane::modbus {

class TcpLine : public AsioLine<asio::ip::tcp::socket> {
public:
    // Resolves the host; throws ModbusError with the resolver's description.
    asio::ip::tcp::resolver::results_type resolve(const std::string& host, std::uint16_t port);
    // Tries the endpoints until one accepts or the deadline passes.
    bool open(const asio::ip::tcp::resolver::results_type& endpoints, Clock::time_point deadline);
};

}  // namespace korvane::modbus
