#pragma once
// The tapping clients: an RTU or TCP client of the engine whose send() and
// recv() hooks report every frame and chunk, as hex text, to log_cb.

#include <utility>

#include "link/hex_text.h"
#include "link/log_callback.h"
#include "modbus/rtu_client.h"
#include "modbus/tcp_client.h"

namespace korvane {

// The tap, written once for both transports. It changes nothing on the link
// and catches nothing: a failing send() has still been reported as TX.
template <class Base>
class Tapping : public Base {
public:
    template <class... Args>
    explicit Tapping(LogCallback log_cb, Args&&... args)
        : Base(std::forward<Args>(args)...), log_cb(std::move(log_cb)) {}

    std::size_t send(const Bytes& request,
                     const std::optional<std::string>& addr = std::nullopt) override {
        if (!request.empty()) {
            log_cb("TX", hex_text(request));
        }
        return Base::send(request, addr);
    }

    Arrived recv(std::size_t size, Deadline deadline) override {
        Arrived received = Base::recv(size, deadline);
        if (!received.bytes.empty()) {
            log_cb("RX", hex_text(received.bytes));
        }
        return received;
    }

    LogCallback log_cb;
};

class SniffingSerialClient : public Tapping<modbus::RtuClient> {
public:
    using Tapping::Tapping;
};

class SniffingTcpClient : public Tapping<modbus::TcpClient> {
public:
    using Tapping::Tapping;
};

class SniffingRtuOverTcpClient : public Tapping<modbus::RtuOverTcpClient> {
public:
    using Tapping::Tapping;
};

}  // namespace korvane
