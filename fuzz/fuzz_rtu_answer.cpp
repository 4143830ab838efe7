// RTU answer decoding, as the transaction engine frames and checks an answer.
#include "fuzz_request.h"
#include "modbus/rtu_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvane;
    const auto sent = fuzz::sent_request(data, size);
    if (!sent)
        return 0;
    const std::span<const std::uint8_t> answer(data + 6, size - 6);
    // Grow the answer a byte at a time, as chunks arrive, until it is framed.
    for (std::size_t have = 0; have <= answer.size(); ++have) {
        const auto part = answer.first(have);
        const auto length = modbus::rtu_answer_length(part);
        if (length == 0u || (length && *length > modbus::rtu_max_adu))
            return 0;
        if (length && have >= *length) {
            if (have > *length)
                return 0;
            fuzz::check_answer(sent->request, modbus::rtu_decode(sent->request, sent->slave, part));
            return 0;
        }
    }
    return 0;
}
