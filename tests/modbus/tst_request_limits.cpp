// What the engine refuses before sending, what it sends without waiting for
// an answer (a broadcast), and a client used again after close().
#include <algorithm>
#include <string>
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

// A slave that answers every read with as many zero values as were asked for
// and echoes every write; it stays silent to slave 0.
Script honest_slave(bool rtu) {
    return [rtu](int, const Bytes& request) -> Reply {
        const std::size_t at = rtu ? 1 : 7;
        const std::uint8_t unit = request[at - 1];
        if (rtu && unit == 0)
            return Reply{};
        const std::uint8_t function = request[at];
        const int quantity = (request[at + 3] << 8) | request[at + 4];
        Bytes pdu;
        if (function == 0x05 || function == 0x06 || function == 0x10) {
            pdu.assign(request.begin() + long(at), request.begin() + long(at) + 5);
        } else {
            const int count = function <= 0x02 ? (quantity + 7) / 8 : 2 * quantity;
            pdu.assign(2 + std::size_t(count), 0);
            pdu[0] = function;
            pdu[1] = std::uint8_t(count);
        }
        return Reply{{Chunk{0, answer_frame(rtu, request, pdu, unit)}}};
    };
}

enum class Call { holding, coils, write_register, write_coil, write_registers };

Outcome call(ModbusClient& client, Call kind, int address, int amount, int slave) {
    switch (kind) {
        case Call::holding:
            return outcome_of(client.read_holding_registers(address, amount, slave));
        case Call::coils:
            return outcome_of(client.read_coils(address, amount, slave));
        case Call::write_register:
            return outcome_of(client.write_register(address, amount, slave));
        case Call::write_coil:
            return outcome_of(client.write_coil(address, amount != 0, slave));
        case Call::write_registers:
            return outcome_of(client.write_registers(
                address, std::vector<std::uint16_t>(std::size_t(std::max(amount, 0)), 7), slave));
    }
    return succeeded;
}

// A broadcast gave the slaves their turnaround delay, and waited for no 1 s time-out.
constexpr auto turnaround_at_least = 100ms;
constexpr auto before_the_timeout = 900ms;

}  // namespace

// Addresses, quantities, values and slaves outside what a frame can carry
// are refused before anything is sent; the last one that fits is sent.
TEST_CASE("limits") {
    struct Row {
        std::string name;
        Call kind;
        int address;
        int amount;  // quantity of a read or a multiple write, value of a single write
        int slave;
        Outcome outcome;
    };
    const Outcome refused = FaultKind::invalid_request;
    const std::vector<Row> rows{
        {"write register 65535", Call::write_register, 65535, 5, 1, succeeded},
        {"write register 65536", Call::write_register, 65536, 5, 1, refused},
        {"write register -1", Call::write_register, -1, 5, 1, refused},
        {"write coil 65536", Call::write_coil, 65536, 1, 1, refused},
        {"register value 65536", Call::write_register, 7, 65536, 1, refused},
        {"write 123 registers", Call::write_registers, 0, 123, 1, succeeded},
        {"write 124 registers", Call::write_registers, 0, 124, 1, refused},
        {"write 0 registers", Call::write_registers, 0, 0, 1, refused},
        {"write 2 registers up to 65535", Call::write_registers, 65534, 2, 1, succeeded},
        {"write 2 registers past 65535", Call::write_registers, 65535, 2, 1, refused},
        {"read at -1", Call::holding, -1, 1, 1, refused},
        {"read 65535, 1 register", Call::holding, 65535, 1, 1, succeeded},
        {"read 65535, 2 registers", Call::holding, 65535, 2, 1, refused},
        {"read 65411, 125 registers", Call::holding, 65411, 125, 1, succeeded},
        {"read 65412, 125 registers", Call::holding, 65412, 125, 1, refused},
        {"126 registers", Call::holding, 0, 126, 1, refused},
        {"65537 registers, 1 in 16 bits", Call::holding, 0, 65537, 1, refused},
        {"0 registers", Call::holding, 0, 0, 1, refused},
        {"2000 coils up to 65535", Call::coils, 63536, 2000, 1, succeeded},
        {"2000 coils past 65535", Call::coils, 63537, 2000, 1, refused},
        {"2001 coils", Call::coils, 0, 2001, 1, refused},
        {"slave 256", Call::holding, 0, 1, 256, refused},
        {"slave -1", Call::holding, 0, 1, -1, refused},
    };
    for_each_row(rows, [](const Row& row) {
        TapLines lines;
        auto [responder, client] = tapping_link(false, honest_slave(false), lines.callback());
        REQUIRE(client->connect());
        REQUIRE(call(*client, row.kind, row.address, row.amount, row.slave) == row.outcome);
        const int sent = row.outcome == succeeded ? 1 : 0;
        REQUIRE(int(responder->requests().size()) == sent);
        REQUIRE(lines.count("TX") == sent);
        client->close();
    });
}

TEST_CASE("refusal_text") {
    TapLines lines;
    auto [responder, client] = tapping_link(false, honest_slave(false), lines.callback());
    REQUIRE(client->connect());
    REQUIRE(client->write_register(65536, 5, 1).text() == "address 65536 outside 0 to 65535");
    REQUIRE(client->read_holding_registers(65535, 2, 1).text() ==
            "addresses 65535 to 65536 reach past 65535");
    client->close();
}

// RTU slave 0 is a broadcast: a write is sent and done once the slaves had
// their turnaround delay, without waiting for an answer that never comes;
// a read is refused. On TCP unit 0 is an ordinary address.
TEST_CASE("broadcast") {
    struct Row {
        std::string name;
        Transport transport;
        Call kind;
        Outcome outcome;
        bool sent;
    };
    const std::vector<Row> rows{
        {"rtu write register", Transport::rtu, Call::write_register, succeeded, true},
        {"rtu write coil", Transport::rtu, Call::write_coil, succeeded, true},
        {"rtu read", Transport::rtu, Call::holding, FaultKind::invalid_request, false},
        {"tcp read of unit 0", Transport::tcp, Call::holding, succeeded, true},
        {"tcp write to unit 0", Transport::tcp, Call::write_register, succeeded, true},
    };
    for_each_row(rows, [](const Row& row) {
        const bool rtu = row.transport == Transport::rtu;
        TapLines lines;
        auto [responder, client] = tapping_link(rtu, honest_slave(rtu), lines.callback(), 19200);
        REQUIRE(client->connect());
        const auto started = Clock::now();
        REQUIRE(call(*client, row.kind, 3, 1, 0) == row.outcome);
        const auto took = Clock::now() - started;
        REQUIRE(lines.count("TX") == (row.sent ? 1 : 0));
        const std::size_t expected = row.sent ? 1 : 0;
        eventually([&] { return responder->requests().size() == expected; });
        REQUIRE(int(responder->requests().size()) == int(expected));
        if (rtu && row.sent) {
            REQUIRE(took >= turnaround_at_least);
            REQUIRE(took < before_the_timeout);
        }
        client->close();
    });
}

// A closed client may be connected again and used.
TEST_CASE("connect_again_after_close") {
    struct Row {
        std::string name;
        Transport transport;
    };
    const std::vector<Row> rows{{"rtu", Transport::rtu}, {"tcp", Transport::tcp}};
    for_each_row(rows, [](const Row& row) {
        const bool rtu = row.transport == Transport::rtu;
        TapLines lines;
        auto [responder, client] = tapping_link(rtu, honest_slave(rtu), lines.callback());
        for (int round = 0; round < 3; ++round) {
            CAPTURE(round);
            REQUIRE(client->connect());
            const ReadResult result = client->read_holding_registers(0, 3, 1);
            REQUIRE_MESSAGE(!result.is_error(), result.text());
            REQUIRE(int(result.registers().size()) == 3);
            client->close();
        }
        REQUIRE(int(responder->requests().size()) == 3);
    });
}
