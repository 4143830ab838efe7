// TCP answer decoding: a stream of MBAP frames, late ones skipped by id.
#include "fuzz_request.h"
#include "modbus/tcp_framing.h"

// Takes the request from bytes 0 to 5 and the awaited transaction id from 6 and 7, then scans the
// rest until a frame bears that id or none is found.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvane;
    const auto sent = fuzz::sent_request(data, size);
    // sent_request ensures only six bytes; the id needs two more.
    if (!sent || size < 8)
        return 0;
    const auto id = static_cast<std::uint16_t>((data[6] << 8) | data[7]);
    std::span<const std::uint8_t> stream(data + 8, size - 8);
    while (true) {
        const modbus::MbapScan scan = modbus::scan_mbap(stream);
        if (scan.status != modbus::MbapScan::Status::frame)
            return 0;
        // Must precede first() and subspan(), which are undefined for a count past the stream's
        // end.
        if (scan.frame_size > stream.size() || scan.frame_size > modbus::tcp_max_adu)
            __builtin_trap();
        const auto frame = stream.first(scan.frame_size);
        if (scan.transaction_id == id) {
            fuzz::check_answer(sent->request,
                               modbus::tcp_decode(sent->request, sent->slave, frame));
            return 0;
        }
        stream = stream.subspan(scan.frame_size);
    }
}
