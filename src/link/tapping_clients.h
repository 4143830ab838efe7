#pragma once
// The tapping clients: an RTU or TCP client of the engine whose hooks report
// every frame and chunk, as hex text, and every failed request's fault, to
// log_cb.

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
            log_cb(tap_direction::tx, hex_text(request));
        }
        return Base::send(request, addr);
    }

    Arrived recv(std::size_t size, Deadline deadline) override {
        Arrived received = Base::recv(size, deadline);
        if (!received.bytes.empty()) {
            log_cb(tap_direction::rx, hex_text(received.bytes));
        }
        return received;
    }

    void dropped(const Bytes& bytes) override {
        if (!bytes.empty()) {
            log_cb(tap_direction::rx, hex_text(bytes));
        }
        Base::dropped(bytes);
    }

    void request_failed(const Fault& fault) override {
        log_cb(mark_of(fault.kind), fault.text);
        Base::request_failed(fault);
    }

    LogCallback log_cb;

private:
    static const char* mark_of(FaultKind kind) {
        switch (kind) {
            case FaultKind::timeout:
            case FaultKind::incomplete:
                return tap_direction::timed_out;
            case FaultKind::exception:
                return tap_direction::exception;
            default:
                return tap_direction::fault;
        }
    }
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
