// Bytes as a Linux tty hands them over with PARMRK, read in chunks as the
// line reads them: the marks are taken out, the bytes come as they came off
// the wire, and each byte that was marked is counted.
#include <string>
#include <vector>

#include "doctest_support.h"
#include "modbus/line_marks.h"

using namespace korvane;
using korvane::test::for_each_row;

TEST_CASE("marks_taken_out") {
    struct Row {
        std::string name;
        std::vector<Bytes> chunks;  // as the reads return them
        std::vector<Bytes> taken;   // what each read gives
        std::vector<std::size_t> marked;
    };
    const std::vector<Row> rows{
        {"no marks", {{0x01, 0x03, 0x02}}, {{0x01, 0x03, 0x02}}, {0}},
        {"a real FF", {{0x01, 0xFF, 0xFF, 0x02}}, {{0x01, 0xFF, 0x02}}, {0}},
        {"FF FF FF FF", {{0xFF, 0xFF, 0xFF, 0xFF}}, {{0xFF, 0xFF}}, {0}},
        {"a byte with an error", {{0x01, 0xFF, 0x00, 0x41, 0x02}}, {{0x01, 0x41, 0x02}}, {1}},
        {"a break", {{0xFF, 0x00, 0x00}}, {{0x00}}, {1}},
        {"a marked FF", {{0xFF, 0x00, 0xFF, 0x07}}, {{0xFF, 0x07}}, {1}},
        {"three marks",
         {{0xFF, 0x00, 0x10, 0xFF, 0x00, 0x20, 0xFF, 0x00, 0x30}},
         {{0x10, 0x20, 0x30}},
         {3}},
        {"FF at a chunk's end", {{0x01, 0xFF}, {0xFF, 0x02}}, {{0x01}, {0xFF, 0x02}}, {0, 0}},
        {"FF alone in a chunk", {{0xFF}, {0xFF}}, {{}, {0xFF}}, {0, 0}},
        {"a mark cut after FF 00", {{0x05, 0xFF, 0x00}, {0x41}}, {{0x05}, {0x41}}, {0, 1}},
        {"a mark cut after FF", {{0xFF}, {0x00, 0x41, 0x06}}, {{}, {0x41, 0x06}}, {0, 1}},
        // Nothing else follows an FF from the driver; were it to, the byte
        // after it is taken alone.
        {"FF and another byte", {{0xFF, 0x41}}, {{0x41}}, {0}},
    };
    for_each_row(rows, [](const Row& row) {
        modbus::MarkDecoder decoder;
        std::vector<Bytes> taken;
        std::vector<std::size_t> marked;
        for (Bytes chunk : row.chunks) {
            const auto result = decoder.take_marks(chunk.data(), chunk.size());
            chunk.resize(result.size);
            taken.push_back(chunk);
            marked.push_back(result.errors.marked);
            CHECK(result.errors.framing_or_parity == (result.errors.marked > 0));
        }
        CHECK(taken == row.taken);
        CHECK(marked == row.marked);
    });
}

// A line opened again starts with no mark pending.
TEST_CASE("reset_forgets_a_pending_mark") {
    modbus::MarkDecoder decoder;
    Bytes first{0x01, 0xFF};
    CHECK(decoder.take_marks(first.data(), first.size()).size == 1);
    decoder.reset();
    Bytes next{0x00, 0x41};
    const auto result = decoder.take_marks(next.data(), next.size());
    next.resize(result.size);
    CHECK(next == Bytes{0x00, 0x41});
    CHECK(result.errors.marked == 0);
}
