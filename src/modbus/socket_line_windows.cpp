// The socket line on Windows: a Winsock TCP socket through Asio, connected
// with a deadline, each address in turn with its share of it.
#include <algorithm>

#include "modbus/asio_line_windows.h"
#include "modbus/socket_line.h"

namespace korvane::modbus {
namespace {

using asio::ip::tcp;

class SocketLine final : public SocketLineOf<AsioLine<tcp::socket>, tcp::endpoint> {
public:
    SocketLine(std::string host, std::uint16_t port, NameLookup lookup)
        : SocketLineOf(std::move(host), port, std::move(lookup)) {}

protected:
    std::vector<tcp::endpoint> addresses_of(const std::string& numeric) const override {
        asio::error_code error;
        const asio::ip::address address = asio::ip::make_address(numeric, error);
        if (error) {
            return {};
        }
        return {tcp::endpoint(address, port_)};
    }

    [[noreturn]] void throw_not_found() const override {
        throw faults::system_failure(asio::error_code(asio::error::host_not_found).message());
    }

    // One address with a deadline of its own: a range connect of Asio's would
    // go on to the next address after a cancel, with no deadline.
    bool connect_to(const tcp::endpoint& endpoint, Clock::time_point deadline) override {
        asio::error_code ignored;
        stream_.close(ignored);
        const Outcome outcome = run(deadline, [&](auto handler) {
            stream_.async_connect(endpoint,
                                  [handler](const asio::error_code& error) { handler(error, 0); });
        });
        if (outcome.timed_out || outcome.error) {
            return false;
        }
        stream_.set_option(tcp::no_delay(true), ignored);
        return true;
    }
};

}  // namespace

LinePtr make_socket_line(std::string host, std::uint16_t port, NameLookup lookup) {
    return std::make_unique<SocketLine>(std::move(host), port, std::move(lookup));
}

std::vector<std::string> system_name_lookup(const std::string& host) {
    asio::io_context context;
    tcp::resolver resolver(context);
    asio::error_code error;
    const auto results =
        resolver.resolve(host, "0", asio::ip::resolver_base::numeric_service, error);
    if (error) {
        throw faults::system_failure(error.message());
    }
    std::vector<std::string> addresses;
    for (const auto& entry : results) {
        addresses.push_back(entry.endpoint().address().to_string());
    }
    return addresses;
}

}  // namespace korvane::modbus
