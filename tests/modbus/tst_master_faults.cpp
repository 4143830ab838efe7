// The master against a slave that misbehaves on purpose, over a real pty (RTU)
// and a real loopback connection (TCP).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "doctest_support.h"
#include "link/tapping_clients.h"
#include "modbus/socket_line.h"
#include "tapping_link.h"
#include "transport.h"

using namespace korvane;
using namespace korvane::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Every scenario reads 2 holding registers from address 0 of slave 1, or
// writes 0x0003 to register 1; a good slave answers 0x1234 0xABCD (good_read_pdu).
const Bytes good_write_pdu{0x06, 0x00, 0x01, 0x00, 0x03};

// What the slave does with each request.
enum class Scenario {
    prompt,
    silent,
    byte_every_5_ms,
    halves_30_ms_apart,
    late_answer_before_the_next_request,
    late_answer_during_the_next_request,
    exception,
    wrong_crc,
    wrong_slave,
    wrong_function,
    byte_count_off,
    short_answer,
    write_echo_differs,
    frame_too_long,
    garbage,
    bad_protocol_id,
    bad_length,
    stray_byte_after_the_answer,
    closed_connection,
};

Reply one(Bytes bytes, int delay_ms = 0) {
    return Reply{{Chunk{delay_ms, std::move(bytes)}}, false};
}

// The slave's answer to request `index` in each scenario. `rx_lines` counts
// the chunks the master has read so far; a split answer sends each part only
// once the part before was read, so the parts are certain to arrive apart.
Script scenario(Scenario what, Transport transport, std::function<int()> rx_lines = nullptr) {
    const bool rtu = transport == Transport::rtu;
    return [what, rtu, rx_lines](int index, const Bytes& request) -> Reply {
        const bool write = request[rtu ? 1 : 7] == 0x06;
        const Bytes good = answer_frame(rtu, request, write ? good_write_pdu : good_read_pdu);
        const int read_before = rx_lines ? rx_lines() : 0;
        auto once_read = [rx_lines, read_before](int parts) -> std::function<bool()> {
            if (!rx_lines)
                return nullptr;
            return [rx_lines, read_before, parts] { return rx_lines() >= read_before + parts; };
        };
        switch (what) {
            case Scenario::prompt:
                return one(good);
            case Scenario::silent:
                return Reply{};
            case Scenario::byte_every_5_ms: {
                Reply reply;
                for (std::size_t i = 0; i < good.size(); ++i)
                    reply.chunks.push_back(
                        Chunk{5, {good[i]}, i > 0 ? once_read(int(i)) : nullptr});
                return reply;
            }
            case Scenario::halves_30_ms_apart: {
                const auto half = good.begin() + static_cast<long>(good.size() / 2);
                return Reply{{Chunk{0, Bytes(good.begin(), half)},
                              Chunk{30, Bytes(half, good.end()), once_read(1)}}};
            }
            case Scenario::late_answer_before_the_next_request:
            case Scenario::late_answer_during_the_next_request: {
                if (index == 0)
                    return one(answer_frame(rtu, request, {0x03, 0x04, 0x00, 0x01, 0x00, 0x01}),
                               1100);
                return one(good, 100);
            }
            case Scenario::exception:
                return one(answer_frame(rtu, request, {0x83, 0x06}));
            case Scenario::wrong_crc: {
                Bytes bad = good;
                bad.back() ^= 0xFF;
                return one(bad);
            }
            case Scenario::wrong_slave:
                return one(answer_frame(rtu, request, good_read_pdu, 2));
            case Scenario::wrong_function:
                return one(answer_frame(rtu, request, {0x04, 0x04, 0x12, 0x34, 0xAB, 0xCD}));
            case Scenario::byte_count_off:
                return one(answer_frame(rtu, request, {0x03, 0x06, 1, 2, 3, 4, 5, 6}));
            case Scenario::short_answer:
                return one(answer_frame(rtu, request, {0x03, 0x04, 0x12}));
            case Scenario::write_echo_differs:
                return one(answer_frame(rtu, request, {0x06, 0x00, 0x01, 0x00, 0x04}));
            case Scenario::frame_too_long: {
                Bytes pdu{0x03, 0xFF};
                pdu.resize(2 + 255, 0x11);
                return one(answer_frame(rtu, request, pdu));
            }
            case Scenario::garbage:
                return one(Bytes{0xFF, 0x00, 0xFF, 0x13, 0x37, 0xFF, 0x00, 0xFF});
            case Scenario::bad_protocol_id: {
                Bytes bad = good;
                bad[3] = 1;
                return one(bad);
            }
            case Scenario::bad_length: {
                Bytes bad = good;
                bad[4] = 0x01;
                bad[5] = 0x2C;
                return one(bad);
            }
            case Scenario::stray_byte_after_the_answer: {
                Bytes stray = good;
                stray.push_back(0x00);
                return one(stray);
            }
            case Scenario::closed_connection: {
                if (index == 0)
                    return Reply{{}, true};
                return one(good);
            }
        }
        return Reply{};
    };
}

// What a wall-clock bound tells apart: an answer taken as it came (it did not
// wait for the 1 s time-out), or a time-out that was waited for once (not twice).
constexpr int answered = 900;
constexpr int timed_out = 950;
constexpr int once = 1900;
// A close that did not wait for the 1 s time-out of the request.
constexpr auto close_before_the_timeout = 900ms;
// A connect ended by its 1 s time-out, not by the system's much longer one.
constexpr auto connect_by_its_timeout = 1500ms;

}  // namespace

TEST_CASE("faults") {
    struct Row {
        std::string name;
        Transport transport;
        Scenario scenario;
        bool write;
        int pause_ms;  // before a second request; -1: one request only
        std::vector<Outcome> outcomes;
        std::vector<std::string> texts;  // of each request; empty: not compared
        int min_ms;                      // what the last request took
        int max_ms;
        int min_rx_lines;  // of the last request
    };
    using K = FaultKind;
    const Outcome ok = succeeded;
    const std::string values = "1234 abcd";
    std::vector<Row> rows;
    for (const Transport t : {Transport::rtu, Transport::tcp}) {
        auto row = [&](Scenario scenario, const std::string& name, bool write, int pause_ms,
                       std::vector<Outcome> outcomes, std::vector<std::string> texts, int min_ms,
                       int max_ms, int min_rx_lines) {
            rows.push_back(Row{std::string(to_string(t)) + ": " + name, t, scenario, write,
                               pause_ms, std::move(outcomes), std::move(texts), min_ms, max_ms,
                               min_rx_lines});
        };
        row(Scenario::prompt, "prompt", false, -1, {ok}, {values}, 0, answered, 1);
        row(Scenario::prompt, "prompt write", true, -1, {ok}, {"OK"}, 0, answered, 1);
        row(Scenario::silent, "silent", false, -1, {K::timeout}, {"no response within 1000 ms"},
            timed_out, once, 0);
        // Each byte waits 5 ms once the one before was read: at least 40 ms in all.
        row(Scenario::byte_every_5_ms, "byte every 5 ms", false, -1, {ok}, {values}, 40, answered,
            9);
        row(Scenario::halves_30_ms_apart, "halves 30 ms apart", false, -1, {ok}, {values}, 25,
            answered, 2);
        row(Scenario::exception, "exception", false, -1, {K::exception},
            {"Modbus exception 6 (Server Device Busy)"}, 0, answered, 1);
        row(Scenario::wrong_function, "wrong function", false, -1, {K::wrong_function}, {""}, 0,
            answered, 1);
        row(Scenario::byte_count_off, "byte count off", false, -1, {K::bad_length}, {""}, 0,
            answered, 1);
        row(Scenario::write_echo_differs, "write echo differs", true, -1, {K::bad_echo}, {""}, 0,
            answered, 1);
    }
    auto only = [&](Transport t, Scenario scenario, const std::string& name, int pause_ms,
                    std::vector<Outcome> outcomes, std::vector<std::string> texts, int min_ms,
                    int max_ms, int min_rx_lines) {
        rows.push_back(Row{std::string(to_string(t)) + ": " + name, t, scenario, false, pause_ms,
                           std::move(outcomes), std::move(texts), min_ms, max_ms, min_rx_lines});
    };
    only(Transport::rtu, Scenario::wrong_crc, "wrong CRC", -1, {K::crc}, {""}, 0, answered, 1);
    only(Transport::rtu, Scenario::wrong_slave, "wrong slave", -1, {K::wrong_slave}, {""}, 0,
         answered, 1);
    only(Transport::rtu, Scenario::short_answer, "short answer", -1, {K::incomplete},
         {"incomplete response within 1000 ms: 6 of 9 bytes"}, timed_out, once, 1);
    only(Transport::rtu, Scenario::frame_too_long, "frame too long", -1, {K::framing},
         {"frame longer than allowed: 260 bytes announced, at most 256"}, 0, answered, 1);
    // The frame of the announced length is the answer; the byte after it is dropped.
    only(Transport::rtu, Scenario::stray_byte_after_the_answer, "stray byte after the answer", 0,
         {ok, ok}, {values, values}, 0, answered, 1);
    only(Transport::rtu, Scenario::garbage, "garbage", -1, {K::framing},
         {"unrecognised answer: function code 0x00 from slave 255"}, 0, answered, 1);
    only(Transport::tcp, Scenario::wrong_slave, "wrong slave", -1, {K::wrong_slave}, {""}, 0,
         answered, 1);
    // RTU has no transaction id: after a time-out the next request goes no
    // sooner than four time-outs and 250 ms after the request before left
    // the wire, unless the late answer has come, and then 250 ms after it;
    // the next request's own answer takes 100 ms. The wait counts from the
    // request before, so a first request that came back late shortens the
    // second: its bound tells the 4250 ms apart from the silence of 1250 ms
    // alone (2250 ms), not the milliseconds.
    only(Transport::rtu, Scenario::silent, "silent, asked again at once", 0,
         {K::timeout, K::timeout}, {"", ""}, 3800, 3250 + once, 0);
    // Found waiting: 250 ms from when the second request read it, and 100 ms.
    only(Transport::rtu, Scenario::late_answer_before_the_next_request,
         "late answer before the next request", 300, {K::timeout, ok}, {"", values}, 340, once, 1);
    only(Transport::tcp, Scenario::late_answer_before_the_next_request,
         "late answer before the next request", 300, {K::timeout, ok}, {"", values}, 0, 600, 1);
    // The late answer comes about 100 ms into the second request (less when the
    // first came back late), then 250 ms and 100 ms: about 450 ms, told apart
    // from no settle (about 200 ms) and from the whole silence after a
    // time-out (above 1350 ms).
    only(Transport::rtu, Scenario::late_answer_during_the_next_request,
         "late answer during the next request", 0, {K::timeout, ok}, {"", values}, 300, 1200, 1);
    only(Transport::tcp, Scenario::late_answer_during_the_next_request,
         "late answer during the next request", 0, {K::timeout, ok}, {"", values}, 0, answered, 1);
    only(Transport::tcp, Scenario::short_answer, "short answer", -1, {K::bad_length}, {""}, 0,
         answered, 1);
    only(Transport::tcp, Scenario::frame_too_long, "frame too long", -1, {K::framing},
         {"bad MBAP length 258"}, 0, answered, 1);
    only(Transport::tcp, Scenario::bad_protocol_id, "bad protocol id", -1, {K::framing},
         {"bad MBAP protocol id 1"}, 0, answered, 1);
    only(Transport::tcp, Scenario::bad_length, "bad length", -1, {K::framing},
         {"bad MBAP length 300"}, 0, answered, 1);
    only(Transport::tcp, Scenario::garbage, "garbage", -1, {K::framing},
         {"bad MBAP protocol id 65299"}, 0, answered, 1);
    only(Transport::tcp, Scenario::closed_connection, "closed connection", 0, {K::link, ok},
         {"the slave closed the connection (End of file)", values}, 0, answered, 1);

    for_each_row(rows, [](const Row& row) {
        TapLines lines;
        auto [responder, client] = tapping_link(
            row.transport == Transport::rtu,
            scenario(row.scenario, row.transport, [&lines] { return lines.count("RX"); }),
            lines.callback());
        REQUIRE(client->connect());

        std::vector<Outcome> seen;
        std::vector<std::string> seen_texts;
        int last_ms = 0;
        int rx_before_last = 0;
        for (std::size_t i = 0; i < row.outcomes.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(row.pause_ms));
            rx_before_last = lines.count("RX");
            const auto started = Clock::now();
            const Seen one = make_request(*client, row.write);
            last_ms = ms_since(started);
            seen.push_back(one.outcome);
            seen_texts.push_back(row.texts[i].empty() ? std::string() : one.text);
        }
        REQUIRE(seen == row.outcomes);
        REQUIRE(seen_texts == row.texts);
        REQUIRE_MESSAGE((last_ms >= row.min_ms && last_ms <= row.max_ms),
                        "took " << last_ms << " ms");
        REQUIRE(lines.count("RX") - rx_before_last >= row.min_rx_lines);
        REQUIRE(int(responder->requests().size()) == int(row.outcomes.size()));
        client->close();
    });
}

// One burst from the slave is one chunk, so one RX line.
TEST_CASE("burst_is_one_line") {
    struct Row {
        std::string name;
        Transport transport;
    };
    const std::vector<Row> rows{{"rtu", Transport::rtu}, {"tcp", Transport::tcp}};
    for_each_row(rows, [](const Row& row) {
        TapLines lines;
        const bool rtu = row.transport == Transport::rtu;
        auto [responder, client] =
            tapping_link(rtu, scenario(Scenario::prompt, row.transport), lines.callback(), 9600);
        REQUIRE(client->connect());
        REQUIRE(make_request(*client, false).text == "1234 abcd");
        REQUIRE(lines.all.size() == 2u);
        REQUIRE(lines.all[0].rfind("TX: ", 0) == 0);
        REQUIRE(lines.all[1].rfind("RX: ", 0) == 0);
        if (rtu) {
            REQUIRE(lines.all[0] == "TX: 01 03 00 00 00 02 C4 0B");
            REQUIRE(lines.all[1] == "RX: 01 03 04 12 34 AB CD 00 20");
        }
    });
}

// Requests from two threads reach the slave one after the other, in order of arrival.
TEST_CASE("requests_take_turns") {
    // The slave thinks 20 ms before each answer: a request sent meanwhile overlaps.
    TcpResponder responder([&](int, const Bytes& request) {
        return one(mbap(transaction_id_of(request), 1, good_read_pdu), 20);
    });
    modbus::TcpClient client("127.0.0.1", responder.port(), 1000ms);
    REQUIRE(client.connect());
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                if (make_request(client, false).text == "1234 abcd")
                    ++good;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    REQUIRE(good.load() == 20);
    REQUIRE(responder.overlaps() == 0);
    REQUIRE(int(responder.requests().size()) == 20);
    // Transaction ids go up by one: the requests went out one at a time.
    const auto requests = responder.requests();
    for (std::size_t i = 1; i < requests.size(); ++i) {
        CAPTURE(i);
        REQUIRE(transaction_id_of(requests[i]) ==
                std::uint16_t(transaction_id_of(requests[i - 1]) + 1));
    }
}

TEST_CASE("close_cuts_a_wait_short") {
    struct Row {
        std::string name;
        Transport transport;
    };
    const std::vector<Row> rows{{"rtu", Transport::rtu}, {"tcp", Transport::tcp}};
    for_each_row(rows, [](const Row& row) {
        TapLines lines;
        const bool rtu = row.transport == Transport::rtu;
        auto [responder, client] =
            tapping_link(rtu, scenario(Scenario::silent, row.transport), lines.callback(), 9600);
        REQUIRE(client->connect());
        Seen outcome;
        std::thread request([&] { outcome = make_request(*client, false); });
        const bool asked = eventually([&] { return responder->requests().size() == 1; }, 2000ms);
        if (!asked) {
            client->close();
            request.join();
        }
        REQUIRE(int(responder->requests().size()) == 1);
        const auto started = Clock::now();
        client->close();
        const auto close_took = Clock::now() - started;
        request.join();
        const auto close_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(close_took).count();
        REQUIRE_MESSAGE(close_took < close_before_the_timeout, "close took " << close_ms << " ms");
        REQUIRE(outcome.outcome == Outcome(FaultKind::link));
        REQUIRE(outcome.link == LinkFault::cancelled);

        const int lines_before = int(lines.all.size());
        const Seen after_close = make_request(*client, false);
        REQUIRE(after_close.outcome == Outcome(FaultKind::link));
        REQUIRE(after_close.link == LinkFault::closed);
        REQUIRE(int(lines.all.size()) == lines_before);  // nothing was sent
        REQUIRE(int(responder->requests().size()) == 1);
    });
}

TEST_CASE("tcp_connect") {
    // What is at the port: a slave on IPv4 or on IPv6, nobody (the connection
    // is refused), or a listener whose backlog is full (no answer at all).
    enum class Peer { listening, listening6, refusing, stalled };
    struct Row {
        std::string name;
        std::string host;
        Peer peer;
        std::string outcome;
    };
#ifdef _WIN32
    // Windows words a failed lookup itself: that it failed is what counts.
    const std::string not_found = "failure: ";
#else
    const std::string not_found = "failure: Host not found (authoritative)";
#endif
    const std::vector<Row> rows{
        {"IPv4 literal", "127.0.0.1", Peer::listening, "connected"},
        {"IPv6 literal", "::1", Peer::listening6, "connected"},
        {"IPv6 in brackets", "[::1]", Peer::listening6, "connected"},
        {"host name", "localhost", Peer::listening, "connected"},
        {"refused", "127.0.0.1", Peer::refusing, "unreachable"},
        {"no answer to the connect", "127.0.0.1", Peer::stalled, "unreachable"},
        {"name that does not resolve", std::string(70, 'a') + ".invalid", Peer::listening,
         not_found},
        {"blanks", "   ", Peer::listening, not_found},
    };
    for_each_row(rows, [](const Row& row) {
        std::unique_ptr<TcpResponder> responder;
        std::unique_ptr<StalledListener> stalled;
        int port = 0;
        switch (row.peer) {
            case Peer::listening:
            case Peer::listening6:
                responder = std::make_unique<TcpResponder>(
                    scenario(Scenario::prompt, Transport::tcp), row.peer == Peer::listening6);
                port = responder->port();
                break;
            case Peer::refusing: {
                TcpResponder gone(scenario(Scenario::prompt, Transport::tcp));
                port = gone.port();
                break;
            }
            case Peer::stalled:
                stalled = std::make_unique<StalledListener>();
                port = stalled->port();
                break;
        }
        modbus::TcpClient client(row.host, port, 1000ms);
        std::string seen;
        const auto started = Clock::now();
        try {
            seen = client.connect() ? "connected" : "unreachable";
        } catch (const ModbusError& failure) {
            seen = std::string("failure: ") + failure.what();
        }
        const auto took = Clock::now() - started;
#ifdef _WIN32
        if (row.outcome == "failure: ")
            seen = seen.substr(0, row.outcome.size());
#endif
        REQUIRE(seen == row.outcome);
        REQUIRE(took < connect_by_its_timeout);
        if (seen == "connected")
            REQUIRE(make_request(client, false).text == "1234 abcd");
        client.close();
    });
}

TEST_CASE("serial_open_failure") {
    struct Row {
        std::string name;
        std::string device;
        std::string reason;
    };
#ifdef _WIN32
    // In the system's words, which Windows chooses; an empty reason: any.
    const std::vector<Row> rows{{"missing", "COM97", ""}};
#else
    const std::vector<Row> rows{
        {"missing", "/dev/korvane-no-such-port", "No such file or directory"},
        {"not a tty", "/dev/null", "Inappropriate ioctl for device"},
    };
#endif
    for_each_row(rows, [](const Row& row) {
        modbus::RtuClient client(row.device, 9600, 1000ms);
        std::string seen;
        try {
            client.connect();
        } catch (const ModbusError& failure) {
            seen = failure.what();
        }
        if (row.reason.empty())
            CHECK(!seen.empty());
        else
            CHECK(seen == row.reason);
    });
}

namespace {

// A name lookup that stands in for a name server: it answers after `delay`
// with the addresses given, and counts how often it was asked.
struct SlowNameServer {
    std::chrono::milliseconds delay;
    std::vector<std::string> addresses;
    std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
    modbus::NameLookup lookup() const {
        return [delay = delay, addresses = addresses, asked = asked](const std::string&) {
            ++*asked;
            std::this_thread::sleep_for(delay);
            return addresses;
        };
    }
};

// A tcp client to "plc.test" that asks the given name server.
std::unique_ptr<modbus::TcpClient> client_by_name(const SlowNameServer& server, int port) {
    return std::make_unique<modbus::TcpClient>(
        modbus::make_socket_line("plc.test", std::uint16_t(port), server.lookup()),
        "plc.test:" + std::to_string(port), port, 1000ms);
}

// What a lookup that did not finish may cost Connect: its own second, and
// not the resolver's 5 s a try.
constexpr auto lookup_bound = 2200ms;

}  // namespace

// A name lookup has a budget of its own: one that does not finish in 1 s ends
// Connect with a text that says so; one answered within it leaves the
// connection its full second, which a first address that drops connection
// attempts silently may use up only in part.
TEST_CASE("name_lookup_budget") {
    TcpResponder responder(scenario(Scenario::prompt, Transport::tcp));
    {
        const SlowNameServer silent{5000ms, {"127.0.0.1"}};
        auto client = client_by_name(silent, responder.port());
        const auto started = Clock::now();
        std::string seen;
        try {
            seen = client->connect() ? "connected" : "unreachable";
        } catch (const ModbusError& failure) {
            seen = failure.what();
        }
        const auto took = Clock::now() - started;
        CHECK(seen == "name lookup for plc.test did not finish within 1000 ms");
        CHECK(took < lookup_bound);
    }
    {
        // The first address stalls: a listener on 127.0.0.2 with a full queue,
        // on the slave's port.
        StalledListener stalled("127.0.0.2", responder.port());
        const SlowNameServer slow{800ms, {"127.0.0.2", "127.0.0.1"}};
        auto client = client_by_name(slow, responder.port());
        const auto started = Clock::now();
        REQUIRE(client->connect());
        // The lookup's 0.8 s, then half of the connection's second for the
        // first address and the second address at once: within the lookup and
        // the one second, the second address not starved by the first.
        CHECK(Clock::now() - started < 1800ms);
        CHECK(make_request(*client).text == "1234 abcd");
        client->close();
    }
}

// A reconnect (the slave hung up) goes to the addresses found at Connect: no
// new lookup. A close() while it waits for a connection returns at once, and
// the request says that it was cancelled.
TEST_CASE("reconnect_without_lookup_and_close_during_it") {
    int port = 0;
    const SlowNameServer server{100ms, {"127.0.0.1"}};
    std::unique_ptr<modbus::TcpClient> client;
    {
        TcpResponder responder([](int index, const Bytes& request) {
            Reply reply{{Chunk{0, mbap(transaction_id_of(request), 1, good_read_pdu)}}};
            reply.close_connection = index == 0;
            return reply;
        });
        port = responder.port();
        client = client_by_name(server, port);
        REQUIRE(client->connect());
        REQUIRE(make_request(*client).text == "1234 abcd");  // then the slave hangs up
        // Once its hang-up has arrived: a request sent as it hangs up would meet
        // a reset, which is another case.
        std::this_thread::sleep_for(200ms);
        REQUIRE(make_request(*client).text == "1234 abcd");  // on a new connection
        CHECK(responder.connections() == 2);
        CHECK(*server.asked == 1);
    }
    // The slave is gone and its port does not accept: the next request's
    // reconnect waits, and close() cuts it short.
    StalledListener stalled("127.0.0.1", port);
    Seen outcome;
    std::thread request([&] { outcome = make_request(*client); });
    std::this_thread::sleep_for(200ms);
    const auto started = Clock::now();
    client->close();
    const auto close_took = Clock::now() - started;
    request.join();
    CHECK(close_took < close_before_the_timeout);
    CHECK(outcome.outcome == Outcome(FaultKind::link));
    CHECK(outcome.link == LinkFault::cancelled);
    CHECK(*server.asked == 1);
}

// A server addressed by its IP may answer with unit 0 or 255 whatever was
// asked: with our transaction id that is our answer. Another unit is not.
TEST_CASE("tcp_unit_id_of_the_answer") {
    struct Row {
        std::string name;
        std::uint8_t answered_unit;
        Outcome outcome;
    };
    const std::vector<Row> rows{
        {"unit 0", 0, succeeded},
        {"unit 255", 255, succeeded},
        {"unit 2", 2, FaultKind::wrong_slave},
    };
    for_each_row(rows, [](const Row& row) {
        TcpResponder responder([unit = row.answered_unit](int, const Bytes& request) {
            return Reply{{Chunk{0, mbap(transaction_id_of(request), unit, good_read_pdu)}}};
        });
        modbus::TcpClient client("127.0.0.1", responder.port(), 1000ms);
        REQUIRE(client.connect());
        const Seen seen = make_request(client);
        CHECK(seen.outcome == row.outcome);
        if (row.outcome == succeeded)
            CHECK(seen.text == "1234 abcd");
        else
            CHECK(seen.text == "reply from unit 2, not 1");
        client.close();
    });
}

// Answers with protocol id 1 are faults of those answers, but their length
// still delimits them: the connection stays.
TEST_CASE("tcp_other_protocol_id_keeps_the_connection") {
    TcpResponder responder([](int, const Bytes& request) {
        Bytes answer = mbap(transaction_id_of(request), 1, good_read_pdu);
        answer[3] = 1;
        return Reply{{Chunk{0, answer}}};
    });
    modbus::TcpClient client("127.0.0.1", responder.port(), 1000ms);
    REQUIRE(client.connect());
    for (int i = 0; i < 10; ++i) {
        const Seen seen = make_request(client);
        REQUIRE(seen.outcome == Outcome(FaultKind::framing));
        REQUIRE(seen.text == "bad MBAP protocol id 1");
    }
    CHECK(int(responder.requests().size()) == 10);
    CHECK(responder.connections() == 1);
    client.close();
}
