// Modbus RTU over TCP, as a serial-to-Ethernet gateway in transparent mode
// carries it: against pymodbus's own RTU framer on a socket, against a
// scriptable slave that speaks the other protocol (each mode names the
// other when the answer shows it), and with a connection the slave ended
// while the link was idle.
#include <string>
#include <thread>
#include <vector>

#include "doctest_support.h"
#include "link/hex_text.h"
#include "modbus/rtu_client.h"
#include "modbus/tcp_client.h"
#include "peers.h"
#include "responder.h"

using namespace korvane;
using namespace korvane::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// An exception answer is complete at once: it did not wait for the 1 s time-out.
constexpr auto before_the_timeout = 900ms;

std::unique_ptr<modbus::RtuOverTcpClient> rtu_over_tcp(int port) {
    return std::make_unique<modbus::RtuOverTcpClient>("127.0.0.1", port, 1000ms);
}

}  // namespace

TEST_CASE("against_pymodbus") {
    const auto slave = PymodbusSlave::rtu_over_tcp();
    REQUIRE(slave->ok());
    auto client = rtu_over_tcp(slave->port());
    REQUIRE(client->connect());

    const ReadResult holding = client->read_holding_registers(0, 3, 1);
    REQUIRE_MESSAGE(!holding.is_error(), holding.text());
    CHECK(holding.registers() == std::vector<std::uint16_t>{0, 7, 14});

    REQUIRE(!client->write_register(10, 0xBEEF, 1).is_error());
    const std::vector<std::uint16_t> written{0x43C8, 0x0000};
    const WriteResult multiple = client->write_registers(20, written, 1);
    REQUIRE_MESSAGE(!multiple.is_error(), multiple.text());
    CHECK(client->read_holding_registers(10, 1, 1).registers() ==
          std::vector<std::uint16_t>{0xBEEF});
    CHECK(client->read_holding_registers(20, 2, 1).registers() == written);

    const auto started = Clock::now();
    const std::optional<Fault> past_the_map = client->read_holding_registers(200, 1, 1).fault();
    CHECK(Clock::now() - started < before_the_timeout);
    REQUIRE(past_the_map);
    CHECK(past_the_map->kind == FaultKind::exception);
    CHECK(int(past_the_map->exception_code) == 2);

    // Another slave behind the gateway does not answer; a socket has no
    // framings to try, so the text names none.
    const ReadResult other = client->read_holding_registers(0, 1, 2);
    REQUIRE(other.fault());
    CHECK(other.text() == "no response within 1000 ms");
    client->close();
}

// What goes on the socket is the RTU frame with its CRC, and an answer that
// comes in pieces is read whole.
TEST_CASE("rtu_frames_on_the_socket") {
    TcpResponder responder(
        [](int, const Bytes& request) {
            const Bytes answer = rtu_frame(request[0], good_read_pdu);
            const Bytes head(answer.begin(), answer.begin() + 4);
            const Bytes rest(answer.begin() + 4, answer.end());
            return Reply{{Chunk{0, head}, Chunk{20, rest}}};
        },
        false, true);
    auto client = rtu_over_tcp(responder.port());
    REQUIRE(client->connect());
    const ReadResult read = client->read_holding_registers(0, 2, 1);
    REQUIRE_MESSAGE(!read.is_error(), read.text());
    CHECK(read.registers() == std::vector<std::uint16_t>{0x1234, 0xABCD});
    REQUIRE(responder.requests().size() == 1u);
    CHECK(hex_text(responder.requests()[0]) == "01 03 00 00 00 02 C4 0B");
    client->close();
}

// Bytes that show the other protocol name it, and the choice to make: an
// MBAP frame to an RTU-over-TCP request, a whole RTU frame with a good CRC
// to a Modbus TCP request.
TEST_CASE("the_other_protocol_named") {
    struct Row {
        std::string name;
        bool ask_rtu_over_tcp;  // else Modbus TCP
        Bytes answer;
        std::string text;
    };
    const std::string choose_tcp = "the answer is Modbus TCP (MBAP): choose \"Modbus TCP\"";
    const std::string choose_rtu_over_tcp =
        "the answer is Modbus RTU: choose \"Modbus RTU over TCP\"";
    const std::vector<Row> rows{
        // A Modbus TCP server reads "01 03 00 00 00 02 C4 0B" as transaction
        // 0x0103 with a length of 2, and refuses function 0x0B.
        {"a Modbus TCP server's exception", true, mbap(0x0103, 0xC4, {0x8B, 0x01}), choose_tcp},
        {"a Modbus TCP server's values", true, mbap(0x0103, 0x01, good_read_pdu), choose_tcp},
        {"an RTU device's values", false, rtu_frame(1, good_read_pdu), choose_rtu_over_tcp},
        {"an RTU device's exception", false, rtu_frame(1, {0x83, 0x02}), choose_rtu_over_tcp},
    };
    for_each_row(rows, [&](const Row& row) {
        // The slave frames requests as its own protocol does, and answers the first.
        TcpResponder responder(
            [&row](int index, const Bytes&) {
                return index == 0 ? Reply{{Chunk{0, row.answer}}} : Reply{};
            },
            false, !row.ask_rtu_over_tcp);
        std::unique_ptr<ModbusClient> client;
        if (row.ask_rtu_over_tcp)
            client = rtu_over_tcp(responder.port());
        else
            client = std::make_unique<modbus::TcpClient>("127.0.0.1", responder.port(), 1000ms);
        REQUIRE(client->connect());
        const ReadResult read = client->read_holding_registers(0, 2, 1);
        REQUIRE(read.fault());
        CHECK(read.fault()->kind == FaultKind::framing);
        CHECK(read.text() == row.text);
        client->close();
    });
}

// A gateway that ends a connection which carried nothing for a while: the
// next request finds it out before it sends, connects again, and goes out.
TEST_CASE("a_connection_the_slave_ended_is_opened_again") {
    TcpResponder responder(
        [](int, const Bytes& request) {
            return Reply{{Chunk{0, rtu_frame(request[0], good_read_pdu)}}};
        },
        false, true);
    responder.hang_up_when_idle(100);
    auto client = rtu_over_tcp(responder.port());
    REQUIRE(client->connect());
    REQUIRE(!client->read_holding_registers(0, 2, 1).is_error());
    // Long enough for the slave to hang up.
    std::this_thread::sleep_for(400ms);
    const ReadResult again = client->read_holding_registers(0, 2, 1);
    REQUIRE_MESSAGE(!again.is_error(), again.text());
    CHECK(responder.connections() == 2);
    client->close();
}
