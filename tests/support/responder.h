#pragma once
// A scriptable slave that misbehaves on purpose: it answers each request with
// whatever the test's script says, in chunks with pauses, or not at all.
// RTU on a pty (openpty), TCP on a loopback port.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvane::test {

using Bytes = std::vector<std::uint8_t>;

struct Chunk {
    int delay_ms = 0;  // pause before this chunk
    Bytes bytes;
};

struct Reply {
    std::vector<Chunk> chunks;
    bool close_connection = false;  // TCP: hang up after the chunks
};

// Given the number of the request (from 0) and its bytes.
using Script = std::function<Reply(int index, const Bytes& request)>;

// CRC-16/MODBUS, bit by bit, written apart from the code under test.
std::uint16_t reference_crc(const Bytes& bytes);
// The bytes with their CRC, low byte first.
Bytes with_crc(Bytes bytes);
// The MBAP header (with the length worked out) in front of unit and PDU.
Bytes mbap(std::uint16_t transaction_id, std::uint8_t unit, const Bytes& pdu);
std::uint16_t transaction_id_of(const Bytes& tcp_request);

class Responder {
public:
    virtual ~Responder();
    std::vector<Bytes> requests() const;

protected:
    explicit Responder(Script script) : script_(std::move(script)) {}
    void start(std::function<void()> body);
    // Answers one request on fd; false when the script asks to hang up.
    bool answer(int fd, const Bytes& request);
    bool stopping() const { return stop_; }
    // The thread must end before a derived class closes what it serves on.
    void stop_thread();

private:
    Script script_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Bytes> requests_;
};

class RtuResponder : public Responder {
public:
    explicit RtuResponder(Script script);
    ~RtuResponder() override;
    const std::string& device() const { return device_; }

private:
    void serve();
    int master_ = -1;
    int slave_ = -1;
    std::string device_;
};

class TcpResponder : public Responder {
public:
    // Listens on 127.0.0.1, or on ::1 when ipv6.
    explicit TcpResponder(Script script, bool ipv6 = false);
    ~TcpResponder() override;
    int port() const { return port_; }

private:
    void serve();
    int listener_ = -1;
    int port_ = 0;
};

}  // namespace korvane::test
