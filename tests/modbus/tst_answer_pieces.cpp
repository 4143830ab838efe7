// An answer may reach the master in pieces of any size: a USB adapter hands on
// what its buffer holds, a TCP stack what one segment carried. Every answer of
// the tables below, cut at every offset into two pieces and at every pair of
// offsets into three, must give what it gives in one piece. The real clients
// read it from a line on virtual time, so that no pty or socket decides where
// the cuts fall.
#include <memory>
#include <string>
#include <vector>

#include "doctest_support.h"
#include "fault_kinds.h"
#include "modbus/rtu_client.h"
#include "modbus/tcp_client.h"
#include "responder.h"
#include "transport.h"
#include "virtual_line.h"

using namespace std::chrono_literals;
using namespace korvane;
using korvane::test::for_each_row;
using korvane::test::make_request;
using korvane::test::VirtualLine;
using korvane::test::operator+;
using korvane::test::Outcome;
using korvane::test::Seen;
using korvane::test::succeeded;
using korvane::test::Transport;

namespace {

// Pieces of `answer`: the cuts are offsets into it, in order.
std::vector<Bytes> cut(const Bytes& answer, const std::vector<std::size_t>& cuts) {
    std::vector<Bytes> pieces;
    std::size_t from = 0;
    for (std::size_t at : cuts) {
        pieces.emplace_back(answer.begin() + long(from), answer.begin() + long(at));
        from = at;
    }
    pieces.emplace_back(answer.begin() + long(from), answer.end());
    return pieces;
}

// Every way to cut a frame of `size` bytes into two or three pieces.
std::vector<std::vector<std::size_t>> every_cut(std::size_t size) {
    std::vector<std::vector<std::size_t>> cuts;
    for (std::size_t i = 1; i < size; ++i) {
        cuts.push_back({i});
        for (std::size_t j = i + 1; j < size; ++j)
            cuts.push_back({i, j});
    }
    return cuts;
}

// One request on a fresh client whose line delivers the pieces, 300 us
// apart (within the 1.5 characters that an RTU frame may pause at 9600 baud),
// well after the request went out.
Seen ask(Transport transport, bool write, const std::vector<Bytes>& pieces) {
    auto owned = std::make_unique<VirtualLine>();
    VirtualLine& line = *owned;
    modbus::Clock::time_point at = line.clock + 400ms;
    for (const Bytes& piece : pieces) {
        for (std::uint8_t byte : piece)
            line.arrivals.push_back({at, byte});
        at += 300us;
    }
    std::unique_ptr<ModbusClient> client;
    if (transport == Transport::rtu)
        client = std::make_unique<modbus::RtuClient>(std::move(owned), 9600, 1000ms);
    else
        client = std::make_unique<modbus::TcpClient>(std::move(owned), "plc", 502, 1000ms);
    client->connect();
    const Seen seen = make_request(*client, write);
    REQUIRE(line.writes.size() == 1);
    REQUIRE(line.writes[0].at < line.arrivals.front().at);  // the answer came after the request
    return seen;
}

}  // namespace

TEST_CASE("answers_in_pieces") {
    struct Row {
        std::string name;
        Transport transport;
        bool write;  // a write of 3 to register 1, else a read of 2 registers from 0
        Bytes answer;
        std::string shown;
        Outcome outcome;
    };
    using test::mbap;
    using test::with_crc;
    using K = FaultKind;
    // The TCP client's first request has transaction id 1.
    const Bytes good_read = with_crc({0x01, 0x03, 0x04, 0x12, 0x34, 0xAB, 0xCD});
    const std::vector<Row> rows{
        {"RTU read", Transport::rtu, false, good_read, "1234 abcd", succeeded},
        {"RTU write echo", Transport::rtu, true, with_crc({0x01, 0x06, 0x00, 0x01, 0x00, 0x03}),
         "OK", succeeded},
        {"RTU exception", Transport::rtu, false, with_crc({0x01, 0x83, 0x02}),
         "Modbus exception 2 (Illegal Data Address)", K::exception},
        {"RTU bad CRC",
         Transport::rtu,
         false,
         {0x01, 0x03, 0x04, 0x12, 0x34, 0xAB, 0xCD, 0, 0},
         "CRC mismatch (received 0x0000, computed 0x2000)",
         K::crc},
        // Noise and spoilt frames are judged by their first frame, whatever
        // came behind it in the same piece.
        {"RTU noise of 24 FF", Transport::rtu, false, Bytes(24, 0xFF),
         "CRC mismatch (received 0xFFFF, computed 0x4040)", K::crc},
        {"RTU stray 00, then the answer", Transport::rtu, false, Bytes{0x00} + good_read,
         "CRC mismatch (received 0xCDAB, computed 0x2971)", K::crc},
        {"RTU slave 2 answers, then ours", Transport::rtu, false,
         with_crc({0x02, 0x03, 0x04, 0x12, 0x34, 0xAB, 0xCD}) + good_read,
         "reply from slave 2, not 1", K::wrong_slave},
        {"TCP read", Transport::tcp, false, mbap(1, 1, {0x03, 0x04, 0x12, 0x34, 0xAB, 0xCD}),
         "1234 abcd", succeeded},
        {"TCP write echo", Transport::tcp, true, mbap(1, 1, {0x06, 0x00, 0x01, 0x00, 0x03}), "OK",
         succeeded},
        {"TCP exception", Transport::tcp, false, mbap(1, 1, {0x83, 0x02}),
         "Modbus exception 2 (Illegal Data Address)", K::exception},
        {"TCP unit 255", Transport::tcp, false, mbap(1, 255, {0x03, 0x04, 0x12, 0x34, 0xAB, 0xCD}),
         "1234 abcd", succeeded},
        {"TCP other unit", Transport::tcp, false, mbap(1, 2, {0x03, 0x04, 0x12, 0x34, 0xAB, 0xCD}),
         "reply from unit 2, not 1", K::wrong_slave},
    };
    for_each_row(rows, [](const Row& row) {
        const Seen whole = ask(row.transport, row.write, {row.answer});
        REQUIRE(whole.outcome == row.outcome);
        REQUIRE(whole.text == row.shown);
        for (const std::vector<std::size_t>& cuts : every_cut(row.answer.size())) {
            const Seen pieces = ask(row.transport, row.write, cut(row.answer, cuts));
            INFO("cut at " << cuts[0]
                           << (cuts.size() > 1 ? " and " + std::to_string(cuts[1]) : ""));
            REQUIRE(pieces.outcome == whole.outcome);
            REQUIRE(pieces.text == whole.text);
        }
    });
}
