// What the Windows serial and socket lines share, on a stream of the test's
// own that takes only so many bytes and then nothing more, as a stalled COM
// port or a full socket does: a write that is cut short at its deadline,
// with none or part of the frame gone, fails and shuts the line.
#include <asio.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "doctest_support.h"
#include "modbus/asio_line_windows.h"

using namespace std::chrono_literals;
using namespace korvane;
using korvane::test::for_each_row;
using modbus::Clock;

namespace {

class StallingStream {
public:
    using executor_type = asio::io_context::executor_type;

    explicit StallingStream(asio::io_context& context) : context_(context) {}

    executor_type get_executor() { return context_.get_executor(); }
    bool is_open() const { return open_; }
    void close(asio::error_code&) { open_ = false; }
    void cancel(asio::error_code&) {
        if (stalled_) {
            std::function<void(asio::error_code)> stalled = std::move(stalled_);
            stalled_ = nullptr;
            asio::post(context_, [stalled] { stalled(asio::error::operation_aborted); });
        }
    }

    template <class Buffers, class Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        auto shared = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
        const std::size_t taken = std::min(asio::buffer_size(buffers), takes_);
        if (taken == 0) {
            stalled_ = [shared](asio::error_code error) { (*shared)(error, 0); };
            return;
        }
        takes_ -= taken;
        asio::post(context_, [shared, taken] { (*shared)(asio::error_code{}, taken); });
    }
    template <class Buffers, class Handler>
    void async_read_some(const Buffers&, Handler&& handler) {
        auto shared = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
        stalled_ = [shared](asio::error_code error) { (*shared)(error, 0); };
    }

    // How many bytes it takes before it stalls.
    std::size_t takes_ = 0;

private:
    asio::io_context& context_;
    bool open_ = true;
    std::function<void(asio::error_code)> stalled_;
};

class StallingLine final : public modbus::AsioLine<StallingStream> {
public:
    bool open(Clock::time_point) override { return true; }
    StallingStream& stream() { return stream_; }
};

}  // namespace

TEST_CASE("a_write_cut_short_fails") {
    struct Row {
        std::string name;
        std::size_t takes;
        bool sent;
    };
    const std::vector<Row> rows{
        {"nothing taken", 0, false},
        {"part of the frame", 3, false},
        {"the whole frame", 8, true},
    };
    for_each_row(rows, [](const Row& row) {
        StallingLine line;
        line.stream().takes_ = row.takes;
        const Bytes frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};
        if (row.sent) {
            CHECK_NOTHROW(line.write(frame, Clock::now() + 100ms));
            CHECK(line.is_open());
            return;
        }
        std::optional<LinkFault> failed;
        try {
            line.write(frame, Clock::now() + 100ms);
        } catch (const ModbusError& error) {
            failed = error.link_fault();
            CHECK(std::string(error.what()) == "sending did not complete in time");
        }
        REQUIRE_MESSAGE(failed.has_value(), "the write returned as if it had been sent");
        CHECK(*failed == LinkFault::failed);
        CHECK_FALSE(line.is_open());
    });
}
