#pragma once
// A tapping client on a real link to a scriptable slave, and the lines its tap reported.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/tapping_clients.h"
#include "responder.h"

namespace korvane::test {

// The tap's lines as "TX: 01 03 ...", collected from whatever thread made them.
struct TapLines {
    std::mutex mutex;
    std::vector<std::string> all;
    LogCallback callback() {
        return [this](const std::string& direction, const std::string& hex_data) {
            std::lock_guard guard(mutex);
            all.push_back(direction + ": " + hex_data);
        };
    }
    int count(const std::string& direction) {
        std::lock_guard guard(mutex);
        const std::string start = direction + ": ";
        int n = 0;
        for (const std::string& line : all)
            n += line.compare(0, start.size(), start) == 0 ? 1 : 0;
        return n;
    }
};

struct TappingLink {
    std::unique_ptr<Responder> responder;
    std::unique_ptr<ModbusClient> client;
};

// RTU over a pty or TCP over loopback to a slave that follows `script`.
inline TappingLink tapping_link(bool rtu, Script script, LogCallback log, int baud = 115200) {
    using namespace std::chrono_literals;
    TappingLink link;
    if (rtu) {
        auto responder = std::make_unique<RtuResponder>(std::move(script));
        link.client = std::make_unique<SniffingSerialClient>(std::move(log), responder->device(),
                                                             baud, 1000ms);
        link.responder = std::move(responder);
    } else {
        auto responder = std::make_unique<TcpResponder>(std::move(script));
        link.client = std::make_unique<SniffingTcpClient>(std::move(log), "127.0.0.1",
                                                          responder->port(), 1000ms);
        link.responder = std::move(responder);
    }
    return link;
}

}  // namespace korvane::test
