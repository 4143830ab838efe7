/*
 * Resolves a host to endpoints and connects the socket to them. open() makes a blocking call of
 * the asynchronous connect by running context_ on the caller's thread.
 */
#include "modbus/tcp_line.h"

namespace korvane::modbus {

asio::ip::tcp::resolver::results_type TcpLine::resolve(const std::string& host,
                                                       std::uint16_t port) {
    // "[::1]" is how people write an IPv6 literal next to a port.
    std::string name = host;
    // "[::1]" becomes "::1"; the size test leaves "[]" as it is.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    asio::ip::tcp::resolver resolver(context_);
    asio::error_code error;
    auto endpoints = resolver.resolve(name, std::to_string(port),
                                      asio::ip::resolver_base::numeric_service, error);
    if (error) {
        throw ModbusError(error.message());
    }
    return endpoints;
}

bool TcpLine::open(const asio::ip::tcp::resolver::results_type& endpoints,
                   Clock::time_point deadline) {
    shut();
    if (cancelled()) {
        return false;
    }
    bool done = false;
    asio::error_code result;
    // A context that has run out of work stays stopped, and run_until() would return at once
    // without this.
    context_.restart();
    asio::async_connect(stream_, endpoints,
                        [&](const asio::error_code& error, const asio::ip::tcp::endpoint&) {
                            done = true;
                            result = error;
                        });
    context_.run_until(deadline);
    if (!done) {
        asio::error_code ignored;
        stream_.cancel(ignored);
        context_.restart();
        context_.run();
        result = asio::error::timed_out;
    }
    // A cancel can arrive while the connect runs, so it is checked again and a connection just
    // made is dropped.
    if (result || cancelled()) {
        shut();
        return false;
    }
    asio::error_code ignored;
    // Sends small requests at once instead of letting TCP gather them; the connection works
    // without it, so an error is ignored.
    stream_.set_option(asio::ip::tcp::no_delay(true), ignored);
    return true;
}

}  // namespace korvane::modbus
