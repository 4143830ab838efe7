// The real Modbus TCP client on a fake connection: chunks arrive whole, the
// slave may hang up between them, and the client reopens the connection.
#include "fuzz_client.h"
#include "modbus/tcp_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvane;
    using namespace korvane::fuzz;
    Input input;
    if (!read_input(data, size, input)) {
        return 0;
    }
    const reference::Asked& asked = input.asked;
    auto owned = std::make_unique<VirtualLine>();
    VirtualLine& line = *owned;
    schedule(line, data, size, std::chrono::microseconds(0), true);
    modbus::TcpClient client(std::move(owned), "fake:502", 502, request_timeout);

    // The transaction id tells whose answer a frame is, whenever it came.
    const auto sent_as = [&](const VirtualLine::Write& sent, const reference::Bytes& answer,
                             const std::vector<bool>&) {
        const Bytes& frame = sent.bytes;
        expect(frame.size() == 12 && frame[2] == 0 && frame[3] == 0 && frame[4] == 0 &&
               frame[5] == 6 && frame[6] == asked.slave && frame[7] == asked.function &&
               frame[8] == asked.address >> 8 && frame[9] == (asked.address & 0xFF) &&
               frame[10] == asked.value >> 8 && frame[11] == (asked.value & 0xFF));
        // A pending hang-up, like any byte already there, was read before sending.
        std::size_t arrived = 0;
        while (arrived < line.arrivals.size() && line.arrivals[arrived].at <= sent.at)
            ++arrived;
        expect(sent.read_before == arrived);
        const auto transaction_id = static_cast<std::uint16_t>(frame[0] << 8 | frame[1]);
        return reference::tcp_answers(asked, transaction_id, answer);
    };
    run_requests(line, client, input, sent_as, false, request_timeout);
    return 0;
}
