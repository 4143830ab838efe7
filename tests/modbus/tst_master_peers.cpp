// The master against the independent libmodbus slave, over TCP on loopback and
// over RTU on a socat pty pair.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "doctest_support.h"
#include "modbus/rtu_client.h"
#include "modbus/tcp_client.h"
#include "peers.h"
#include "transport.h"

using namespace korvane;
using namespace std::chrono_literals;
using korvane::modbus::Function;
using korvane::test::for_each_row;
using korvane::test::Transport;

namespace {

// An exception answer is complete at once: it did not wait for the 1 s time-out.
constexpr auto before_the_timeout = 900ms;

// The two slaves, started once for every test of the program.
struct Slaves {
    std::unique_ptr<test::LibmodbusSlave> tcp = test::LibmodbusSlave::tcp();
    std::unique_ptr<test::LibmodbusSlave> rtu = test::LibmodbusSlave::rtu();
};

// The static is built on the first call, which starts both slaves, so even a test that uses one
// transport needs the other slave up. Later calls reuse them, and what one test wrote to a slave
// stays there for the next.
Slaves& slaves() {
    static Slaves started;
    REQUIRE(started.tcp->ok());
    REQUIRE(started.rtu->ok());
    return started;
}

// The client comes back unconnected, and the caller has to connect it before the first request.
// Both transports get the same 1000 ms time-out, which before_the_timeout must stay below.
std::unique_ptr<modbus::MasterClient> make(Transport transport) {
    if (transport == Transport::tcp)
        return std::make_unique<modbus::TcpClient>("127.0.0.1", slaves().tcp->port(), 1000ms);
    return std::make_unique<modbus::RtuClient>(slaves().rtu->device(), 115200, 1000ms);
}

}  // namespace

// Runs the same requests over each transport on one connection. Reads are compared with values the
// slave already holds; each write is read back, because a write reported as done does not show
// what was stored.
TEST_CASE("every_function") {
    struct Row {
        std::string name;
        Transport transport;
    };
    const std::vector<Row> rows{{"tcp", Transport::tcp}, {"rtu", Transport::rtu}};
    for_each_row(rows, [](const Row& row) {
        auto client = make(row.transport);
        REQUIRE(client->connect());

        // 32768 and 65535 have the top bit set, so a signed 16-bit reading would turn them
        // negative.
        const ReadResult holding = client->read_holding_registers(97, 3, 1);
        REQUIRE_MESSAGE(!holding.is_error(), holding.text());
        REQUIRE(holding.registers() == std::vector<std::uint16_t>{679, 32768, 65535});

        const ReadResult input = client->read_input_registers(0, 125 - 25, 1);
        REQUIRE_MESSAGE(!input.is_error(), input.text());
        REQUIRE(input.registers().size() == 100u);
        REQUIRE(input.registers().front() == 1000);
        REQUIRE(input.registers().back() == 1099);

        // Ten coils span two bytes, lowest bit first: coils 0, 3 and 6 give 0x49, and coil 9 is
        // bit 1 of the second byte, 0x02.
        const ReadResult coils = client->read_coils(0, 10, 1);
        REQUIRE_MESSAGE(!coils.is_error(), coils.text());
        REQUIRE(coils.bits() == std::vector<bool>{1, 0, 0, 1, 0, 0, 1, 0, 0, 1});

        // Starts off a byte boundary: input 3 has to arrive as bit 0 of the answer.
        const ReadResult inputs = client->read_discrete_inputs(3, 4, 1);
        REQUIRE_MESSAGE(!inputs.is_error(), inputs.text());
        REQUIRE(inputs.bits() == std::vector<bool>{1, 0, 1, 0});

        // Each row writes its own addresses, so a value left by the other row cannot make a
        // read-back pass.
        const int reg = row.transport == Transport::tcp ? 10 : 11;
        REQUIRE(!client->write_register(reg, 0xBEEF, 1).is_error());
        REQUIRE(client->read_holding_registers(reg, 1, 1).registers() ==
                std::vector<std::uint16_t>{0xBEEF});

        // Write Multiple Registers, as libmodbus's slave stores it.
        const int first = row.transport == Transport::tcp ? 30 : 40;
        // The first value shows swapped bytes, as it would come back as 0xC843.
        const std::vector<std::uint16_t> written{0x43C8, 0x0000, 0xFFFF};
        const WriteResult multiple = client->write_registers(first, written, 1);
        REQUIRE_MESSAGE(!multiple.is_error(), multiple.text());
        REQUIRE(client->read_holding_registers(first, 3, 1).registers() == written);

        const int coil = row.transport == Transport::tcp ? 20 : 22;
        // Off and then on: whatever state the coil was in, one of the two writes has to change it.
        REQUIRE(!client->write_coil(coil, false, 1).is_error());
        REQUIRE(client->read_coils(coil, 1, 1).bits() == std::vector<bool>{false});
        REQUIRE(!client->write_coil(coil, true, 1).is_error());
        REQUIRE(client->read_coils(coil, 1, 1).bits() == std::vector<bool>{true});
        client->close();
    });
}

// The addresses fit a Modbus frame but lie outside the slave's map, so the refusal has to come
// from the slave and not from the client's own checks.
TEST_CASE("exception_answer") {
    struct Row {
        std::string name;
        Transport transport;
        Function function;
    };
    // Each function goes over one transport, except write_multiple_registers, which goes over
    // both.
    const std::vector<Row> rows{
        {"tcp read holding", Transport::tcp, Function::read_holding_registers},
        {"tcp read coils", Transport::tcp, Function::read_coils},
        {"tcp write register", Transport::tcp, Function::write_single_register},
        {"rtu read input", Transport::rtu, Function::read_input_registers},
        {"rtu write coil", Transport::rtu, Function::write_single_coil},
        {"rtu read discrete inputs", Transport::rtu, Function::read_discrete_inputs},
        {"tcp write registers", Transport::tcp, Function::write_multiple_registers},
        {"rtu write registers", Transport::rtu, Function::write_multiple_registers},
    };
    for_each_row(rows, [](const Row& row) {
        auto client = make(row.transport);
        REQUIRE(client->connect());
        std::optional<Fault> fault;
        // Taken after connect(), so only the request and its answer count.
        const auto started = std::chrono::steady_clock::now();
        // There is no default: a row with an unhandled function leaves fault empty and fails at
        // REQUIRE(fault).
        switch (row.function) {
            case Function::read_coils:
                fault = client->read_coils(200, 2, 1).fault();
                break;
            case Function::read_discrete_inputs:
                fault = client->read_discrete_inputs(300, 2, 1).fault();
                break;
            case Function::read_holding_registers:
                fault = client->read_holding_registers(125, 1, 1).fault();
                break;
            case Function::read_input_registers:
                fault = client->read_input_registers(150, 5, 1).fault();
                break;
            case Function::write_single_coil:
                fault = client->write_coil(500, true, 1).fault();
                break;
            case Function::write_single_register:
                fault = client->write_register(1000, 1, 1).fault();
                break;
            // Only the second register falls outside, so the slave has to check the whole range
            // and not just the start.
            case Function::write_multiple_registers:
                // Past the end of the map: 124 is its last register.
                fault = client->write_registers(124, {1, 2}, 1).fault();
                break;
        }
        REQUIRE(std::chrono::steady_clock::now() - started < before_the_timeout);
        // Must come before the lines that dereference fault.
        REQUIRE(fault);
        REQUIRE(fault->kind == FaultKind::exception);
        // Exception code 2 is Modbus's illegal data address.
        REQUIRE(int(fault->exception_code) == 2);
        client->close();
    });
}
