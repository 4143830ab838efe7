// The socket line on Windows: a Winsock TCP socket through Asio, connected
// with a deadline, each address in turn with its share of it.
#include <algorithm>

#include "modbus/asio_line_windows.h"
#include "modbus/socket_line.h"

namespace korvane::modbus {
namespace {

using asio::ip::tcp;

class SocketLine final : public AsioLine<tcp::socket> {
public:
    SocketLine(std::string host, std::uint16_t port, NameLookup lookup)
        : host_(host_without_brackets(std::move(host))), port_(port), lookup_(std::move(lookup)) {
        if (!lookup_) {
            lookup_ = system_name_lookup;
        }
    }

    bool open(Clock::time_point deadline) override {
        shut();
        throw_if_cancelled();
        const auto budget = whole_budget(deadline, now());
        endpoints_ = look_up(budget);
        // The lookup has had its time; the connection gets its own.
        return connect_to_any(now() + budget);
    }

    bool reopen(Clock::time_point deadline) override {
        shut();
        throw_if_cancelled();
        return connect_to_any(deadline);
    }

private:
    // A literal at once; a name by the lookup, bounded by the budget.
    std::vector<tcp::endpoint> look_up(std::chrono::milliseconds budget) const {
        asio::error_code error;
        const asio::ip::address literal = asio::ip::make_address(host_, error);
        if (!error) {
            return {tcp::endpoint(literal, port_)};
        }
        std::vector<tcp::endpoint> found;
        for (const std::string& numeric : look_up_within(lookup_, host_, budget)) {
            const asio::ip::address address = asio::ip::make_address(numeric, error);
            if (!error) {
                found.emplace_back(address, port_);
            }
        }
        if (found.empty()) {
            throw ModbusError(asio::error_code(asio::error::host_not_found).message());
        }
        return found;
    }

    // Each address in turn, each with its share of what is left. A range
    // connect of Asio's would go on to the next address after a cancel, with
    // no deadline of its own.
    bool connect_to_any(Clock::time_point deadline) {
        for (std::size_t i = 0; i < endpoints_.size(); ++i) {
            const Clock::time_point start = now();
            if (start >= deadline) {
                break;
            }
            if (connect_to(endpoints_[i], share_of(start, deadline, endpoints_.size() - i))) {
                asio::error_code ignored;
                stream_.set_option(tcp::no_delay(true), ignored);
                return true;
            }
        }
        shut();
        return false;
    }

    bool connect_to(const tcp::endpoint& endpoint, Clock::time_point deadline) {
        asio::error_code ignored;
        stream_.close(ignored);
        const Outcome outcome = run(deadline, [&](auto handler) {
            stream_.async_connect(endpoint,
                                  [handler](const asio::error_code& error) { handler(error, 0); });
        });
        return !outcome.timed_out && !outcome.error;
    }

    std::string host_;
    const std::uint16_t port_;
    NameLookup lookup_;
    // What the last open() found, for reopen().
    std::vector<tcp::endpoint> endpoints_;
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
        throw ModbusError(error.message());
    }
    std::vector<std::string> addresses;
    for (const auto& entry : results) {
        addresses.push_back(entry.endpoint().address().to_string());
    }
    return addresses;
}

}  // namespace korvane::modbus
