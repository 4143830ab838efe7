// The master on lines that misbehave as real ones do: stray bytes and spoilt
// answers on a half-duplex RTU bus (the slave paced at the baud rate, so an
// answer takes its time on the wire), continuous noise, and on TCP stray
// bytes, idle connections that the slave ends, and floods of foreign answers.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "doctest_support.h"
#include "link/tapping_clients.h"
#include "tapping_link.h"
#include "transport.h"

using namespace korvane;
using namespace korvane::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Every request reads 2 holding registers from address 0 of slave 1, or writes
// 0x0003 to register 1; a good slave answers 0x1234 0xABCD (good_read_pdu).
Bytes good_answer(bool rtu, const Bytes& request) {
    const bool write = request[rtu ? 1 : 7] == 0x06;
    const Bytes pdu = write
                          ? Bytes(request.begin() + (rtu ? 1 : 7), request.begin() + (rtu ? 6 : 12))
                          : good_read_pdu;
    return answer_frame(rtu, request, pdu);
}

Bytes repeated(std::uint8_t byte, std::size_t count) {
    return Bytes(count, byte);
}

// Bytes the tap reported as received, in order.
int rx_bytes(TapLines& lines) {
    std::lock_guard guard(lines.mutex);
    int n = 0;
    for (const std::string& line : lines.all) {
        if (line.rfind("RX: ", 0) == 0)
            n += 1 + int(std::count(line.begin() + 4, line.end(), ' '));
    }
    return n;
}

std::string hex_of(std::uint8_t byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[byte >> 4], digits[byte & 0xF]};
}

bool starts_with(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A request that waited its own 1 s time-out, and was not held for the seconds
// of noise or flood behind it.
constexpr int its_own_timeout_min_ms = 950;
constexpr int its_own_timeout_max_ms = 2500;
// A close that did not wait for the 1 s time-out of the request.
constexpr int close_before_the_timeout_ms = 900;

}  // namespace

// A first answer spoilt in a way that leaves bytes on the wire after the
// master has given up on it; the next request follows at once, as when
// polling at Scan 10 ms. It must wait until the line is silent, read the
// rest (the log shows it) and get its own answer, never a part of the
// spoilt one; the slave must never see a request while it is sending.
TEST_CASE("spoilt_answer_then_next_request") {
    struct Row {
        std::string name;
        // The first reply, made from the good answer.
        Bytes (*spoil)(const Bytes& good);
        Outcome first;
    };
    const std::vector<Row> rows{
        {"stray 00 before the answer", [](const Bytes& good) { return Bytes{0x00} + good; },
         FaultKind::crc},
        {"another slave answers first, then ours",
         [](const Bytes& good) { return rtu_frame(2, good_read_pdu) + good; },
         FaultKind::wrong_slave},
        {"unknown function code, then more noise",
         [](const Bytes&) {
             return Bytes{0x01, 0x47} + repeated(0x55, 20);
         },
         FaultKind::framing},
        {"byte count of 255, then the bytes",
         [](const Bytes&) {
             return rtu_frame(1, Bytes{0x03, 0xFF} + repeated(0x11, 255));
         },
         FaultKind::framing},
    };
    for_each_row(rows, [](const Row& row) {
        std::mutex sizes_mutex;
        std::vector<std::size_t> reply_sizes;
        TapLines lines;
        auto [responder, client] = tapping_link(
            true,
            [&](int index, const Bytes& request) {
                const Bytes good = good_answer(true, request);
                const Bytes reply = index == 0 ? row.spoil(good) : good;
                std::lock_guard guard(sizes_mutex);
                reply_sizes.push_back(reply.size());
                return Reply{{Chunk{0, reply}}};
            },
            lines.callback(), 9600);
        responder->pace(9600);
        REQUIRE(client->connect());

        const Seen spoilt_seen = make_request(*client);
        REQUIRE(spoilt_seen.outcome == row.first);
        const Seen next = make_request(*client);
        REQUIRE(next.outcome == succeeded);
        REQUIRE(next.text == "1234 abcd");
        REQUIRE(responder->overlaps() == 0);
        REQUIRE(int(responder->requests().size()) == 2);
        // Every byte the slave sent was read and shown, the spoilt rest included.
        std::lock_guard guard(sizes_mutex);
        REQUIRE(rx_bytes(lines) == int(reply_sizes[0] + reply_sizes[1]));
        client->close();
    });
}

// A line that never falls silent: nothing is sent, the request ends by its
// own bound with a text that says so, and close() is not held up by it. The
// noise spoilt the first answer before the slave could answer, so the next
// request is held back as after a time-out: at least the time-out, the
// silence of 1250 ms that follows one, and the time-out again, and as long as
// the slave's answer may still begin (four time-outs and 250 ms after the
// first request left the wire).
TEST_CASE("continuous_noise") {
    TapLines lines;
    // 8000 bytes at 9600 baud: 9.2 s of noise after the first request.
    auto [responder, client] = tapping_link(
        true,
        [](int index, const Bytes&) {
            return index == 0 ? Reply{{Chunk{0, repeated(0xFF, 8000)}}} : Reply{};
        },
        lines.callback(), 9600);
    responder->pace(9600);
    REQUIRE(client->connect());
    REQUIRE(make_request(*client).outcome == Outcome(FaultKind::crc));

    const auto started = Clock::now();
    const Seen busy = make_request(*client);
    const int took = ms_since(started);
    REQUIRE(busy.outcome == Outcome(FaultKind::busy_line));
    const std::string within = "the line did not fall silent within ";
    REQUIRE_MESSAGE(starts_with(busy.text, within), busy.text);
    REQUIRE_MESSAGE(ends_with(busy.text, " bytes dropped); nothing was sent"), busy.text);
    // The wait it was given: 3250 ms, or longer when the first request ended
    // early (here at once, on the noise): up to the time-out and 3.25 s, a
    // frame's time (256 bytes: 293 ms) and 250 ms.
    const int given = std::stoi(busy.text.substr(within.size()));
    REQUIRE_MESSAGE((given >= 3250 && given <= 4800), busy.text);
    // Its own bound, not the 9.2 s of noise.
    REQUIRE_MESSAGE((took >= 3200 && took < 6500), "took " << took << " ms");
    REQUIRE(int(responder->requests().size()) == 1);

    Seen cut;
    std::thread waiting([&] { cut = make_request(*client); });
    std::this_thread::sleep_for(100ms);
    const auto closing = Clock::now();
    client->close();
    const int close_ms = ms_since(closing);
    waiting.join();
    REQUIRE_MESSAGE(close_ms < close_before_the_timeout_ms, "close took " << close_ms << " ms");
    REQUIRE(cut.outcome == Outcome(FaultKind::link));
    REQUIRE(cut.link == LinkFault::cancelled);
    REQUIRE(int(responder->requests().size()) == 1);
}

// A byte after a valid answer, waiting before the next request, costs no poll.
TEST_CASE("tcp_stray_byte_after_answer") {
    TapLines lines;
    std::atomic<int> strays{0};
    auto [responder, client] = tapping_link(
        false,
        [&strays](int, const Bytes& request) {
            // The last chunk is empty: it counts the stray byte as sent.
            return Reply{
                {Chunk{0, good_answer(false, request)}, Chunk{1, {0x00}}, Chunk{0, {}, [&strays] {
                                                                                    ++strays;
                                                                                    return true;
                                                                                }}}};
        },
        lines.callback());
    REQUIRE(client->connect());
    for (int i = 0; i < 4; ++i) {
        CAPTURE(i);
        const Seen seen = make_request(*client);
        REQUIRE(seen.outcome == succeeded);
        REQUIRE(seen.text == "1234 abcd");
        // Sent before the next request, however late the slave's thread ran.
        REQUIRE(eventually([&] { return strays == i + 1; }, 2000ms));
        std::this_thread::sleep_for(10ms);
    }
    REQUIRE(int(responder->requests().size()) == 4);
}

// Devices end a connection that carried nothing for a while; the first
// request afterwards, a write above all, must still reach the slave.
TEST_CASE("tcp_write_after_idle_hang_up") {
    struct Row {
        std::string name;
        bool reset;
    };
    const std::vector<Row> rows{{"closed (FIN)", false}, {"reset (RST)", true}};
    for_each_row(rows, [](const Row& row) {
        TcpResponder responder([](int, const Bytes& request) {
            return Reply{{Chunk{0, good_answer(false, request)}}};
        });
        responder.hang_up_when_idle(150, row.reset);
        TapLines lines;
        SniffingTcpClient client(lines.callback(), "127.0.0.1", responder.port(), 1000ms);
        REQUIRE(client.connect());
        REQUIRE(make_request(client).outcome == succeeded);
        eventually([&] { return responder.connections() == 1; }, 2000ms);
        REQUIRE(responder.connections() == 1);
        std::this_thread::sleep_for(400ms);  // the slave hangs up meanwhile

        const WriteResult written = client.write_register(1, 3, 1);
        REQUIRE_MESSAGE(!written.is_error(), written.text());
        const auto requests = responder.requests();
        REQUIRE(int(requests.size()) == 2);
        REQUIRE(int(requests[1][7]) == 0x06);
        REQUIRE(responder.connections() == 2);
        client.close();
    });
}

// An answer came, only not to this request: the text says so.
TEST_CASE("tcp_answer_with_other_id") {
    TcpResponder responder([](int, const Bytes& request) {
        return Reply{{Chunk{0, mbap(transaction_id_of(request) + 100, 1, good_read_pdu)}}};
    });
    modbus::TcpClient client("127.0.0.1", responder.port(), 1000ms);
    REQUIRE(client.connect());
    const Seen seen = make_request(client);
    REQUIRE(seen.outcome == Outcome(FaultKind::timeout));
    REQUIRE(seen.text ==
            "no answer with transaction id 1 within 1000 ms; 1 answer with another id skipped");
    client.close();
}

// Frames of other transaction ids keep coming: the request still ends by
// its deadline.
TEST_CASE("tcp_flood_of_other_ids") {
    TcpResponder responder([](int, const Bytes& request) {
        Bytes foreign;
        for (int i = 0; i < 200; ++i)
            foreign = foreign + mbap(transaction_id_of(request) ^ 0x8000, 1, good_read_pdu);
        Reply flood;
        for (int i = 0; i < 4000; ++i)  // 200 frames a millisecond for about 4 s
            flood.chunks.push_back(Chunk{1, foreign});
        return flood;
    });
    modbus::TcpClient client("127.0.0.1", responder.port(), 1000ms);
    REQUIRE(client.connect());
    const auto started = Clock::now();
    const Seen seen = make_request(client);
    const int took = ms_since(started);
    REQUIRE(seen.outcome == Outcome(FaultKind::timeout));
    REQUIRE_MESSAGE(starts_with(seen.text, "no answer with transaction id 1 within 1000 ms; "),
                    seen.text);
    REQUIRE_MESSAGE(ends_with(seen.text, " answers with other ids skipped"), seen.text);
    // Ended by its 1 s deadline, not by the 4 s flood.
    REQUIRE_MESSAGE((took >= its_own_timeout_min_ms && took < its_own_timeout_max_ms),
                    "took " << took << " ms");
    client.close();
}

// A line that has been quiet for longer than the silence before a request: the
// master reads what is waiting without waiting, finds nothing, and sends at
// once. Nothing waiting is no hang-up, on a serial port as on a socket.
TEST_CASE("requests_after_an_idle_line") {
    for (const Transport transport : {Transport::rtu, Transport::tcp}) {
        CAPTURE(to_string(transport));
        const bool rtu = transport == Transport::rtu;
        TapLines lines;
        auto [responder, client] = tapping_link(
            rtu,
            [rtu](int, const Bytes& request) {
                return Reply{{Chunk{0, good_answer(rtu, request)}}};
            },
            lines.callback());
        REQUIRE(client->connect());
        for (int round = 0; round < 3; ++round) {
            std::this_thread::sleep_for(50ms);
            const Seen seen = make_request(*client);
            REQUIRE_MESSAGE(seen.outcome == succeeded, seen.text);
            REQUIRE(seen.text == "1234 abcd");
        }
        REQUIRE(int(responder->requests().size()) == 3);
        client->close();
    }
}

// A slave that answers 1.4 s after each request, later than the 1 s time-out,
// while the user moves between two blocks: RTU has no transaction id, so only
// the line's silence keeps an answer from being taken for a later request.
// Every request must time out, and once a late answer was dropped, say so.
TEST_CASE("late_slave_never_shows_values") {
    TapLines lines;
    auto [responder, client] = tapping_link(
        true,
        [](int, const Bytes& request) {
            // The values name the address they were asked for.
            const Bytes pdu{0x03, 0x04, request[2], request[3], 0x00, 0x00};
            return Reply{{Chunk{1400, rtu_frame(1, pdu)}}};
        },
        lines.callback(), 19200);
    REQUIRE(client->connect());
    const std::string late_note = " ms after its request: the slave is slower than the time-out)";
    const std::string came = "no response within 1000 ms (the previous answer came ";
    for (int round = 0; round < 4; ++round) {
        CAPTURE(round);
        const int address = round % 2 == 0 ? 0 : 50;
        // Before the last request the late answer has been waiting a while:
        // when it came is not known then, only that it was late.
        if (round == 3)
            std::this_thread::sleep_for(1500ms);
        const ReadResult result = client->read_holding_registers(address, 2, 1);
        REQUIRE_MESSAGE(result.is_error(), "values shown from a late answer");
        REQUIRE(result.fault()->kind == FaultKind::timeout);
        const std::string text = result.text();
        REQUIRE(starts_with(text, "no response within 1000 ms"));
        if (round == 0)
            continue;
        REQUIRE_MESSAGE((starts_with(text, came) && ends_with(text, late_note)), text);
        const std::string when =
            text.substr(came.size(), text.size() - came.size() - late_note.size());
        if (round == 3) {
            CHECK(when == "more than 1000");
        } else {
            // Read as it came, during the wait for silence: about 1400 ms,
            // give or take what a loaded machine takes between sending the
            // request and taking the time, and between the answer and its read.
            const int ms = std::stoi(when);
            CHECK(ms >= 1300);
            CHECK(ms < 1900);
        }
    }
    // The late answers were on the wire and are in the log, as received.
    REQUIRE(rx_bytes(lines) >= 2 * 9);
    REQUIRE(responder->overlaps() == 0);
    client->close();
}

// After a time-out, bytes that are no answer of the slave's (noise) say
// nothing of how late the slave is: the next time-out says no more than that.
TEST_CASE("noise_after_a_time_out_is_no_late_answer") {
    TapLines lines;
    auto [responder, client] = tapping_link(
        true,
        [](int index, const Bytes&) {
            return index == 0 ? Reply{{Chunk{1100, {0x55, 0x55, 0x55}}}} : Reply{};
        },
        lines.callback(), 19200);
    REQUIRE(client->connect());
    for (int round = 0; round < 2; ++round) {
        CAPTURE(round);
        const ReadResult result = client->read_holding_registers(0, 2, 1);
        REQUIRE(result.is_error());
        CHECK(result.text() == "no response within 1000 ms");
    }
    REQUIRE(int(responder->requests().size()) == 2);
    client->close();
}

// Something spoils an answer before a slow slave has given it (300 ms, well
// within the time-out), and the user has moved to another block. The slave's
// answer to the first request must not be taken for the second: the master
// waits for it, or for its time to run out, before it asks again.
TEST_CASE("spoilt_before_a_slow_answer") {
    struct Row {
        std::string name;
        // What comes at once after the first request.
        Bytes (*first)(const Bytes& request);
    };
    const std::vector<Row> rows{
        // Slave 7 with a function code that does not exist: no answer of ours.
        {"noise",
         [](const Bytes&) {
             return Bytes{0x07, 0x47, 0x55};
         }},
        // An echoing adapter's copy with one byte damaged: it begins as the
        // slave's answer would, but is too short for one.
        {"damaged echo",
         [](const Bytes& request) {
             Bytes echo = request;
             echo[5] ^= 0x04;
             return echo;
         }},
    };
    for_each_row(rows, [](const Row& row) {
        TapLines lines;
        auto [responder, client] = tapping_link(
            true,
            [&row](int index, const Bytes& request) {
                // The values name the address they were asked for.
                const Bytes answer = rtu_frame(1, {0x03, 0x04, request[2], request[3], 0x00, 0x00});
                const Bytes first = index == 0 ? row.first(request) : Bytes{};
                return Reply{{Chunk{0, first}, Chunk{300, answer}}};
            },
            lines.callback(), 19200);
        REQUIRE(client->connect());
        const ReadResult spoilt = client->read_holding_registers(0, 2, 1);
        REQUIRE(spoilt.is_error());
        const ReadResult next = client->read_holding_registers(50, 2, 1);
        REQUIRE_MESSAGE(!next.is_error(), next.text());
        REQUIRE(next.registers() == std::vector<std::uint16_t>{50, 0});
        REQUIRE(responder->overlaps() == 0);
        client->close();
    });
}

// An RS-485 adapter that hears its own transmitter hands each request back
// before the slave's answer. The copy is shown and dropped; once the line is
// known to echo, a write needs a second copy, and one copy alone is a time-out.
TEST_CASE("local_echo") {
    std::atomic<bool> slave_answers{true};
    TapLines lines;
    auto [responder, client] = tapping_link(
        true,
        [&](int, const Bytes& request) {
            Reply reply{{Chunk{0, request}}};
            if (slave_answers)
                reply.chunks.push_back(Chunk{5, good_answer(true, request)});
            return reply;
        },
        lines.callback(), 19200);
    REQUIRE(client->connect());
    const Seen read = make_request(*client, false);
    REQUIRE_MESSAGE(read.outcome == succeeded, read.text);
    REQUIRE(read.text == "1234 abcd");
    const Seen write = make_request(*client, true);
    REQUIRE_MESSAGE(write.outcome == succeeded, write.text);
    REQUIRE(write.text == "OK");

    slave_answers = false;
    const Seen unanswered_write = make_request(*client, true);
    REQUIRE(unanswered_write.outcome == Outcome(FaultKind::timeout));
    const Seen unanswered_read = make_request(*client, false);
    REQUIRE(unanswered_read.outcome == Outcome(FaultKind::timeout));
    // Every copy came in and shows as received: requests and answers, 8 + 9,
    // 8 + 8, then 8 and 8.
    REQUIRE(rx_bytes(lines) == 17 + 16 + 8 + 8);
    client->close();
}

// The line marks bytes with errors, and with that a real FF comes from a
// Linux tty as FF FF: the values and the log show the bytes as they came.
TEST_CASE("answer_with_ff_bytes") {
    TapLines lines;
    auto [responder, client] = tapping_link(
        true,
        [](int, const Bytes&) {
            return Reply{{Chunk{0, rtu_frame(1, {0x03, 0x04, 0xFF, 0xFF, 0xFF, 0x00})}}};
        },
        lines.callback());
    REQUIRE(client->connect());
    const Seen seen = make_request(*client);
    REQUIRE_MESSAGE(seen.outcome == succeeded, seen.text);
    CHECK(seen.text == "ffff ff00");
    const Bytes frame = rtu_frame(1, {0x03, 0x04, 0xFF, 0xFF, 0xFF, 0x00});
    std::lock_guard guard(lines.mutex);
    REQUIRE(lines.all.size() == 2u);
    CHECK(lines.all[1] == "RX: 01 03 04 FF FF FF 00 " + hex_of(frame[7]) + " " + hex_of(frame[8]));
    client->close();
}
