#pragma once
// A scriptable slave that misbehaves on purpose: it answers each request with
// whatever the test's script says, in chunks with pauses, or not at all.
// RTU on a pty, TCP on a loopback port; the system's side is in wire.h.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wire.h"

namespace korvane::test {

struct Chunk {
    int delay_ms = 0;  // pause before this chunk
    Bytes bytes;
    // When set, the chunk waits (before its pause) until this says yes: the
    // test's way to be sure the master has read the chunk before.
    std::function<bool()> after = nullptr;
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
// The bytes of a, then those of b: frames and noise as they follow on the wire.
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// An RTU frame: the slave's address, the PDU and their CRC.
Bytes rtu_frame(std::uint8_t slave, const Bytes& pdu);
// The answer to `request` with this PDU, framed as its link frames it: over
// RTU from slave `unit`, over TCP with the request's transaction id.
Bytes answer_frame(bool rtu, const Bytes& request, const Bytes& pdu, std::uint8_t unit = 1);

class Responder {
public:
    virtual ~Responder();
    std::vector<Bytes> requests() const;
    // Requests (or any bytes) that arrived while the slave was still busy with
    // the previous one: between a request and the last byte of its reply. On a
    // half-duplex bus each of them destroys a frame.
    int overlaps() const { return overlaps_; }
    // Writes replies a byte at a time at this baud rate, 11 bits a character,
    // as a UART does; 0 (the default) writes each chunk at once.
    void pace(int baud) { pace_baud_ = baud; }

protected:
    explicit Responder(Script script) : script_(std::move(script)) {}
    void start(std::function<void()> body);
    // Answers one request on the wire; false when the script asks to hang up.
    bool answer(Wire& wire, const Bytes& request);
    bool stopping() const { return stop_; }
    // The thread must end before a derived class closes what it serves on.
    void stop_thread();

private:
    Script script_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> overlaps_{0};
    std::atomic<int> pace_baud_{0};
    mutable std::mutex mutex_;
    std::vector<Bytes> requests_;
};

class RtuResponder : public Responder {
public:
    explicit RtuResponder(Script script);
    ~RtuResponder() override;
    const std::string& device() const { return pty_.device; }

private:
    void serve();
    Pty pty_;
};

class TcpResponder : public Responder {
public:
    // Listens on 127.0.0.1, or on ::1 when ipv6; `rtu_frames`: the requests
    // come as RTU frames over the socket (a gateway in transparent mode).
    explicit TcpResponder(Script script, bool ipv6 = false, bool rtu_frames = false);
    ~TcpResponder() override;
    int port() const { return port_; }
    // Ends a connection that carried nothing for idle_ms, as many devices do:
    // with a FIN, or with a RST when reset.
    void hang_up_when_idle(int idle_ms, bool reset = false) {
        idle_ms_ = idle_ms;
        idle_reset_ = reset;
    }
    int connections() const { return connections_; }

private:
    void serve();
    std::unique_ptr<Listener> listener_;
    int port_ = 0;
    std::atomic<int> idle_ms_{0};
    std::atomic<bool> idle_reset_{false};
    std::atomic<int> connections_{0};
    const bool rtu_frames_;
};

// A peer that never stops talking: to each connection it sends bytes that
// are no frame (0x00 to 0xFF, round and round), as fast as `bytes_per_second`
// lets it, and it reads and drops whatever it is sent. A serial-to-Ethernet
// gateway whose bus carries a device that streams, or noise.
class StreamingPeer {
public:
    explicit StreamingPeer(int bytes_per_second);
    ~StreamingPeer();
    StreamingPeer(const StreamingPeer&) = delete;
    StreamingPeer& operator=(const StreamingPeer&) = delete;
    int port() const { return port_; }
    // Bytes sent so far, to every connection.
    std::uint64_t sent() const { return sent_; }

private:
    void serve();
    void stream(Wire& connection);
    std::unique_ptr<Listener> listener_;
    int port_ = 0;
    const int bytes_per_second_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

}  // namespace korvane::test
