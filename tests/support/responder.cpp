/*
 * Plays a Modbus slave under a test's script, and a peer that only streams bytes. Each object
 * serves on a thread of its own: serve() gathers bytes in `pending`, each_request() cuts whole
 * requests from them, and answer() records each, asks the script and writes the reply. The test
 * reads the results meanwhile, so the request list is under a mutex and counters and settings are
 * atomic. Destructors of the derived classes stop the thread first, as it uses their members.
 */
#include "responder.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace korvane::test {
namespace {

// The length of the request at the start of what came, once it is known:
// RTU requests of functions 1 to 6 are 8 bytes, Write Multiple Registers 9
// and its byte count; over TCP the MBAP header's length field tells.
std::optional<std::size_t> request_size(bool rtu, const Bytes& pending) {
    if (rtu) {
        if (pending.size() < 2)
            return std::nullopt;
        if (pending[1] != 0x10)
            return 8;
        if (pending.size() < 7)
            return std::nullopt;
        // Two registers have a byte count of 4, so the request is 13 bytes: 7 up to and including
        // the count, 4 of data, 2 of CRC.
        return 9 + std::size_t(pending[6]);
    }
    if (pending.size() < 6)
        return std::nullopt;
    // The field counts what follows it, unit and PDU: a length of 6 makes a request of 12 bytes.
    return 6 + std::size_t((pending[4] << 8) | pending[5]);
}

// Cuts every whole request off the front of `pending` and answers it; false
// when the script asked to hang up.
template <class Answer>
bool each_request(bool rtu, Bytes& pending, Answer answer) {
    // Part of a request stays in `pending` until more bytes come, and two requests from one read
    // are answered in turn. After a hang-up the rest is left there unanswered.
    while (true) {
        const std::optional<std::size_t> size = request_size(rtu, pending);
        if (!size || pending.size() < *size)
            return true;
        const Bytes request(pending.begin(), pending.begin() + long(*size));
        pending.erase(pending.begin(), pending.begin() + long(*size));
        if (!answer(request))
            return false;
    }
}

}  // namespace

// Works from the lowest bit up, so it shifts right and uses the polynomial 0x8005 with its bits
// reversed, 0xA001. No bytes at all give 0xFFFF.
std::uint16_t reference_crc(const Bytes& bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) {
            const bool lsb = crc & 1;
            crc >>= 1;
            if (lsb)
                crc ^= 0xA001;
        }
    }
    return crc;
}

Bytes with_crc(Bytes bytes) {
    const std::uint16_t crc = reference_crc(bytes);
    // A CRC of 0x1234 goes out as 34 12.
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
}

Bytes mbap(std::uint16_t transaction_id, std::uint8_t unit, const Bytes& pdu) {
    // The length counts the unit byte too: a PDU of 5 bytes gives length 6 and a frame of 12.
    // Bytes 2 and 3, the protocol id, keep the zero they were made with.
    const std::size_t length = pdu.size() + 1;
    Bytes frame(7 + pdu.size());
    frame[0] = static_cast<std::uint8_t>(transaction_id >> 8);
    frame[1] = static_cast<std::uint8_t>(transaction_id & 0xFF);
    frame[4] = static_cast<std::uint8_t>(length >> 8);
    frame[5] = static_cast<std::uint8_t>(length & 0xFF);
    frame[6] = unit;
    std::copy(pdu.begin(), pdu.end(), frame.begin() + 7);
    return frame;
}

// Needs at least two bytes. Requests cut by each_request() over TCP have at least the six up to
// the length field.
std::uint16_t transaction_id_of(const Bytes& tcp_request) {
    return static_cast<std::uint16_t>((tcp_request[0] << 8) | tcp_request[1]);
}

Bytes rtu_frame(std::uint8_t slave, const Bytes& pdu) {
    Bytes adu{slave};
    adu.insert(adu.end(), pdu.begin(), pdu.end());
    return with_crc(adu);
}

Bytes answer_frame(bool rtu, const Bytes& request, const Bytes& pdu, std::uint8_t unit) {
    return rtu ? rtu_frame(unit, pdu) : mbap(transaction_id_of(request), unit, pdu);
}

Responder::~Responder() {
    stop_thread();
}

// Runs twice for the derived classes, from their destructor and from the base's; the second time
// there is no thread left to join.
void Responder::stop_thread() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

// The body may run before this returns, so derived constructors call it last, when all it uses is
// in place.
void Responder::start(std::function<void()> body) {
    thread_ = std::thread(std::move(body));
}

std::vector<Bytes> Responder::requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
}

bool Responder::answer(Wire& wire, const Bytes& request) {
    int index;
    {
        // Recorded before the script runs, so the test sees a request that gets no answer. The
        // lock is released before the script is called, which may thus call requests() itself.
        std::lock_guard guard(mutex_);
        index = static_cast<int>(requests_.size());
        requests_.push_back(request);
    }
    const Reply reply = script_(index, request);
    using Clock = std::chrono::steady_clock;
    bool overlapped = false;
    // Whatever arrives before the reply is out overlaps it.
    auto watch = [&] {
        // Counts at most one overlap for each request, however many bytes arrive during its reply.
        if (!overlapped && wire.has_input()) {
            overlapped = true;
            ++overlaps_;
        }
    };
    // Sleeps in steps of 200 microseconds, so that overlaps are noticed and a stop does not wait
    // for a long pause to end. False means stopping.
    auto wait_until = [&](Clock::time_point until) {
        while (Clock::now() < until) {
            if (stop_)
                return false;
            watch();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return !stop_;
    };
    for (const Chunk& chunk : reply.chunks) {
        if (chunk.after) {
            // If the condition does not come true within 5 seconds, the chunk is sent all the same
            // and the test goes on.
            const auto give_up = Clock::now() + std::chrono::seconds(5);
            while (!chunk.after() && Clock::now() < give_up) {
                if (!wait_until(Clock::now() + std::chrono::milliseconds(1)))
                    return false;
            }
        }
        if (!wait_until(Clock::now() + std::chrono::milliseconds(chunk.delay_ms)))
            return false;
        const int baud = pace_baud_;
        if (baud <= 0) {
            wire.write_all(chunk.bytes);
            continue;
        }
        // Rounded up, so the pace is never faster than the baud rate: at 9600 baud, 1145.83
        // microseconds become 1146.
        const auto byte_time = std::chrono::microseconds((11 * 1'000'000 + baud - 1) / baud);
        auto next = Clock::now();
        for (std::uint8_t byte : chunk.bytes) {
            wire.write_all(Bytes{byte});
            // Steps from the planned time, not from now, so late wake-ups do not add up. The wait
            // follows the last byte too, as that byte still occupies the line.
            next += byte_time;
            if (!wait_until(next))
                return false;
        }
    }
    return !reply.close_connection;
}

RtuResponder::RtuResponder(Script script) : Responder(std::move(script)), pty_(open_pty()) {
    // serve() dereferences the master, so without a pty no thread is started.
    if (pty_.master)
        start([this] { serve(); });
}

RtuResponder::~RtuResponder() {
    stop_thread();
}

void RtuResponder::serve() {
    Wire& master = *pty_.master;
    Bytes pending;
    while (!stopping()) {
        if (!master.readable(20))
            continue;
        std::uint8_t buffer[512];
        const long n = master.read_some(buffer, sizeof buffer);
        // Not the end, unlike on TCP: the device may be closed now and opened again later. The
        // pause keeps failing reads from spinning.
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pending.insert(pending.end(), buffer, buffer + n);
        // The result of answer() is dropped, since a serial line has no connection to hang up.
        each_request(true, pending, [&](const Bytes& request) {
            answer(master, request);
            return true;
        });
    }
}

TcpResponder::TcpResponder(Script script, bool ipv6, bool rtu_frames)
    : Responder(std::move(script)), listener_(listen_on_loopback(ipv6)), rtu_frames_(rtu_frames) {
    port_ = listener_->port();
    start([this] { serve(); });
}

TcpResponder::~TcpResponder() {
    stop_thread();
}

// Serves one connection at a time; a second one is accepted only after the first has ended.
// `pending` starts empty for each, so half a request does not leak into the next.
void TcpResponder::serve() {
    using Clock = std::chrono::steady_clock;
    while (!stopping()) {
        const std::unique_ptr<Wire> connection = listener_->accept(20);
        if (!connection)
            continue;
        ++connections_;
        Bytes pending;
        bool open = true;
        auto last_activity = Clock::now();
        while (open && !stopping()) {
            if (!connection->readable(5)) {
                // 0 turns this off. The setting is read anew on each pass, so it also reaches a
                // connection that is already open.
                const int idle_ms = idle_ms_;
                if (idle_ms > 0 &&
                    Clock::now() - last_activity > std::chrono::milliseconds(idle_ms)) {
                    if (idle_reset_)
                        connection->reset_on_close();
                    break;
                }
                continue;
            }
            std::uint8_t buffer[512];
            const long n = connection->read_some(buffer, sizeof buffer);
            if (n <= 0)
                break;
            pending.insert(pending.end(), buffer, buffer + n);
            open = each_request(rtu_frames_, pending,
                                [&](const Bytes& request) { return answer(*connection, request); });
            // Taken after the replies are out, so a script's long pause does not count as idle
            // time.
            last_activity = Clock::now();
        }
    }
}

StreamingPeer::StreamingPeer(int bytes_per_second)
    : listener_(listen_on_loopback(false)), bytes_per_second_(bytes_per_second) {
    port_ = listener_->port();
    thread_ = std::thread([this] { serve(); });
}

StreamingPeer::~StreamingPeer() {
    stop_ = true;
    thread_.join();
}

void StreamingPeer::serve() {
    while (!stop_) {
        if (const std::unique_ptr<Wire> connection = listener_->accept(20))
            stream(*connection);
    }
}

// Sends a piece only once the time since the start allows it: at 10000 bytes a second the first
// 512 go after 51.2 ms. Time lost while the peer could not take more is made up afterwards, faster
// than the rate.
void StreamingPeer::stream(Wire& connection) {
    using Clock = std::chrono::steady_clock;
    constexpr std::size_t piece = 512;
    const auto start = Clock::now();
    std::uint64_t sent_here = 0;
    std::uint8_t next = 0;
    Bytes bytes(piece);
    while (!stop_) {
        // What the master sends is read and dropped; a hang-up ends the stream.
        while (connection.readable(0)) {
            std::uint8_t drop[512];
            if (connection.read_some(drop, sizeof drop) <= 0)
                return;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        const auto allowed =
            std::uint64_t(elapsed.count()) * std::uint64_t(bytes_per_second_) / 1'000'000u;
        // The 5 ms wait for room is made only when a piece is due, and keeps a peer that does not
        // read from holding up the stop.
        if (sent_here + piece > allowed || !connection.writable(5)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // `next` wraps from 255 to 0, so each piece holds the 256 values exactly twice.
        for (std::uint8_t& b : bytes)
            b = next++;
        connection.write_all(bytes);
        // `sent_here` paces this connection alone; `sent_` runs on across all of them.
        sent_here += piece;
        sent_ += piece;
    }
}

}  // namespace korvane::test
