// The socket line on Windows: a Winsock TCP socket through Asio, connected
// with a deadline.
#include "modbus/asio_line_windows.h"
#include "modbus/socket_line.h"

namespace korvane::modbus {
namespace {

using asio::ip::tcp;

class SocketLine final : public AsioLine<tcp::socket> {
public:
    SocketLine(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {
        // "[::1]" is how people write an IPv6 literal next to a port.
        if (host_.size() > 2 && host_.front() == '[' && host_.back() == ']') {
            host_ = host_.substr(1, host_.size() - 2);
        }
    }

    bool open(Clock::time_point deadline) override {
        shut();
        throw_if_cancelled();
        const tcp::resolver::results_type endpoints = resolve();
        const Outcome outcome = run_connect(endpoints, deadline);
        if (outcome.timed_out || outcome.error) {
            shut();
            return false;
        }
        asio::error_code ignored;
        stream_.set_option(tcp::no_delay(true), ignored);
        return true;
    }

private:
    tcp::resolver::results_type resolve() {
        tcp::resolver resolver(context_);
        asio::error_code error;
        auto endpoints = resolver.resolve(host_, std::to_string(port_),
                                          asio::ip::resolver_base::numeric_service, error);
        if (error) {
            throw ModbusError(error.message());
        }
        return endpoints;
    }

    Outcome run_connect(const tcp::resolver::results_type& endpoints, Clock::time_point deadline) {
        Outcome outcome;
        bool done = false;
        context_.restart();
        asio::async_connect(stream_, endpoints,
                            [&](const asio::error_code& error, const tcp::endpoint&) {
                                done = true;
                                outcome.error = error;
                            });
        context_.run_until(deadline);
        if (!done) {
            asio::error_code ignored;
            stream_.cancel(ignored);
            context_.restart();
            context_.run();
            outcome.timed_out = true;
        }
        throw_if_cancelled();
        return outcome;
    }

    std::string host_;
    const std::uint16_t port_;
};

}  // namespace

LinePtr make_socket_line(std::string host, std::uint16_t port) {
    return std::make_unique<SocketLine>(std::move(host), port);
}

}  // namespace korvane::modbus
