// A recording's lines (RFC 4180: quoting, CR LF; the local time in ISO 8601)
// and its file (written on its own thread, appended, failures kept): whole
// lines only, after a short write and over a torn last line; bounded when the
// file does not take the lines (a write the system holds, a FIFO nobody
// reads), a closing that does not wait for such a file, a reader that goes
// away, and a file removed or moved while it records.
#include <doctest/doctest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "values/csv_record.h"
#include "values/recording_file.h"
#include "values/recording_sink.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace korvane::values;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder of this test's own, removed at the end: tests of several builds
// run at the same time.
struct TempFolder {
    fs::path path;
    TempFolder() {
        std::random_device seed;
        const unsigned long long tag = (static_cast<unsigned long long>(seed()) << 32) ^
                                       static_cast<unsigned long long>(seed());
        path = fs::temp_directory_path() / ("korvane-recording-" + std::to_string(tag));
        fs::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Until the condition holds, at most 10 s: the writer thread needs far less
// even on a loaded machine; the bound only keeps a broken writer from hanging.
template <class Condition>
bool within_10_s(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::unique_ptr<RecordingFile> open_ok(const fs::path& path,
                                       std::function<void(const std::string&)> on_failure = {}) {
    std::string error;
    auto file = RecordingFile::open(utf8(path), error, std::move(on_failure));
    INFO("error: ", error);
    REQUIRE(file);
    return file;
}

}  // namespace

TEST_CASE("csv_field quotes exactly where RFC 4180 needs it") {
    struct Row {
        std::string name;
        std::string text;
        std::string want;
    };
    const std::vector<Row> rows = {
        {"plain", "100", "100"},
        {"empty", "", ""},
        {"a blank inside", "a b", "a b"},
        {"negative with a point", "-1.5", "-1.5"},
        {"a comma", "a,b", "\"a,b\""},
        {"a quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
        {"a quote alone", "\"", "\"\"\"\""},
        {"a CR", "a\rb", "\"a\rb\""},
        {"an LF", "a\nb", "\"a\nb\""},
        {"a leading blank", " 5", "\" 5\""},
        {"a trailing blank", "5 ", "\"5 \""},
        {"a leading tab", "\t5", "\"\t5\""},
        {"a blank alone", " ", "\" \""},
        {"UTF-8", "Temp\xC3\xA9rature", "Temp\xC3\xA9rature"},
    };
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        CHECK(csv_field(row.text) == row.want);
    }
    // Under a ';' separator the semicolon is what needs quotes, the comma not.
    CHECK(csv_field("a;b", ';') == "\"a;b\"");
    CHECK(csv_field("0,5", ';') == "0,5");
    CHECK(csv_field("say \"hi\"", ';') == "\"say \"\"hi\"\"\"");
    CHECK(csv_field("a\nb", ';') == "\"a\nb\"");
    CHECK(csv_field("a;b") == "a;b");
}

TEST_CASE("iso_local_time gives the local time with its offset") {
    // Worked by hand from the day counts (2024-01-01 is day 19723 since
    // 1970-01-01) and checked against Python's datetime.
    struct Row {
        std::string name;
        WallMs t;
        int offset_s;
        std::string want;
    };
    const std::vector<Row> rows = {
        {"the epoch at +00:00", 0, 0, "1970-01-01T00:00:00.000+00:00"},
        {"5 ms", 5, 0, "1970-01-01T00:00:00.005+00:00"},
        {"1 ms before the epoch", -1, 0, "1969-12-31T23:59:59.999+00:00"},
        {"a leap day", 1'709'210'096'789, 3600, "2024-02-29T13:34:56.789+01:00"},
        {"into a leap day by the offset", 1'709'163'000'000, 3600, "2024-02-29T00:30:00.000+01:00"},
        {"a leap day of a 400th year", 951'782'400'000, 0, "2000-02-29T00:00:00.000+00:00"},
        {"no leap day in 1900", -2'203'891'200'000, 0, "1900-03-01T00:00:00.000+00:00"},
        {"a negative offset back over midnight", 1'797'563'700'250, -19800,
         "2026-12-17T21:45:00.250-05:30"},
        {"+01:00 in December", 1'797'540'724'123, 3600, "2026-12-17T21:52:04.123+01:00"},
        {"+14:00", 0, 14 * 3600, "1970-01-01T14:00:00.000+14:00"},
        {"-12:00 back into 1969", 0, -12 * 3600, "1969-12-31T12:00:00.000-12:00"},
        {"+05:45", 0, 5 * 3600 + 45 * 60, "1970-01-01T05:45:00.000+05:45"},
        {"the first day of year 1", -62'135'596'800'000, 0, "0001-01-01T00:00:00.000+00:00"},
        {"the last ms of 9999", 253'402'300'799'999, 0, "9999-12-31T23:59:59.999+00:00"},
    };
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        CHECK(iso_local_time(row.t, row.offset_s) == row.want);
    }
}

TEST_CASE("the header, a poll's and a failed poll's lines") {
    const std::string time = "2026-12-17T21:52:04.123+01:00";
    struct Row {
        std::string name;
        std::string line;
        std::string want;
    };
    const std::vector<std::string> two_names = {"100", "101"};
    const std::vector<std::string> odd_names = {
        "Temp, \xC2\xB0"
        "C",
        "say \"x\""};
    const std::vector<std::string> none;
    const std::vector<std::string> three_values = {"17", "-3", "1.5"};
    const std::vector<std::string> text_values = {"AB,\"C", " 7"};
    const std::vector<Row> rows = {
        {"header", header_line(two_names), "time,slave,100,101,status\r\n"},
        {"header with names to quote", header_line(odd_names),
         "time,slave,\"Temp, \xC2\xB0"
         "C\",\"say \"\"x\"\"\",status\r\n"},
        {"header without values", header_line(none), "time,slave,status\r\n"},
        {"a poll", sample_line(time, 1, three_values),
         "2026-12-17T21:52:04.123+01:00,1,17,-3,1.5,\r\n"},
        {"a poll with texts to quote", sample_line(time, 247, text_values),
         "2026-12-17T21:52:04.123+01:00,247,\"AB,\"\"C\",\" 7\",\r\n"},
        {"a poll without values", sample_line(time, 3, none),
         "2026-12-17T21:52:04.123+01:00,3,\r\n"},
        {"a failed poll", failure_line(time, 2, 3, "Modbus exception 2 (Illegal Data Address)"),
         "2026-12-17T21:52:04.123+01:00,2,,,,Modbus exception 2 (Illegal Data Address)\r\n"},
        {"a failed poll with a comma in its text",
         failure_line(time, 1, 1, "CRC mismatch (received 0x7B05, computed 0x7A05)"),
         "2026-12-17T21:52:04.123+01:00,1,,\"CRC mismatch (received 0x7B05, computed "
         "0x7A05)\"\r\n"},
        {"a failed poll without values", failure_line(time, 1, 0, "no response within 1000 ms"),
         "2026-12-17T21:52:04.123+01:00,1,no response within 1000 ms\r\n"},
    };
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        CHECK(row.line == row.want);
    }
}

TEST_CASE("a recording's lines reach the file in order, each at once") {
    TempFolder folder;
    const fs::path path = folder.path / "values.csv";
    std::string want;
    {
        auto file = open_ok(path);
        CHECK(file->path() == utf8(path));
        for (int i = 0; i < 1000; ++i) {
            const std::string line = "line " + std::to_string(i) + ",x\r\n";
            want += line;
            file->append(line);
        }
        CHECK(within_10_s([&] { return file->lines_written() == 1000; }));
        // Written and flushed while it is still open: a reader sees all of it.
        CHECK(read_file(path) == want);
        CHECK_FALSE(file->failure().has_value());
    }
    CHECK(read_file(path) == want);
}

TEST_CASE("a recording appends to a file that is there") {
    TempFolder folder;
    const fs::path path = folder.path / "values.csv";
    std::ofstream(path, std::ios::binary) << "time,slave,100,status\r\nearlier,1,5,\r\n";
    {
        auto file = open_ok(path);
        file->append("later,1,6,\r\n");
    }
    CHECK(read_file(path) == "time,slave,100,status\r\nearlier,1,5,\r\nlater,1,6,\r\n");
}

TEST_CASE("closing a recording writes what is still queued") {
    TempFolder folder;
    const fs::path path = folder.path / "values.csv";
    std::string want;
    auto file = open_ok(path);
    // Queued faster than a line is written: most are still waiting here.
    for (int i = 0; i < 20'000; ++i) {
        const std::string line = std::to_string(i) + "\r\n";
        want += line;
        file->append(line);
    }
    const RecordingFile::Ending ending = file->close();
    CHECK(read_file(path) == want);
    CHECK(ending.lines_written == 20'000);
    CHECK(ending.lines_not_written == 0);
    CHECK_FALSE(ending.failure.has_value());
    // Closed: a line more is not taken, and the ending stays.
    file->append("later\r\n");
    CHECK(file->close().lines_written == 20'000);
    file.reset();
    CHECK(read_file(path) == want);
}

TEST_CASE("a file name outside ASCII") {
    TempFolder folder;
    const fs::path path = folder.path / fs::path(u8"Messung-\u00E4\u6E29.csv");
    {
        auto file = open_ok(path);
        file->append("a\r\n");
    }
    CHECK(fs::exists(path));
    CHECK(read_file(path) == "a\r\n");
}

TEST_CASE("a recording that cannot be opened says why") {
    TempFolder folder;
    std::ofstream(folder.path / "plain-file", std::ios::binary) << "x";
#ifndef _WIN32
    REQUIRE(::mkfifo((folder.path / "fifo").c_str(), 0600) == 0);
#endif
    struct Row {
        std::string name;
        fs::path path;
        std::string want;
    };
    const std::vector<Row> rows = {
        {"a folder that is not there", folder.path / "missing" / "values.csv",
         "No such file or directory"},
#ifndef _WIN32
        {"a file where a folder should be", folder.path / "plain-file" / "values.csv",
         "Not a directory"},
        {"a folder where the file should be", folder.path, "Is a directory"},
        // Opened on the GUI thread: it must not wait for a reader.
        {"a FIFO that nobody reads", folder.path / "fifo", "No such device or address"},
#endif
    };
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        std::string error;
        bool called = false;
        auto file =
            RecordingFile::open(utf8(row.path), error, [&](const std::string&) { called = true; });
        CHECK_FALSE(file);
        CHECK(error == row.want);
        CHECK_FALSE(called);
    }
}

#ifndef _WIN32
TEST_CASE("a full disk ends the recording once, with its reason") {
    // /dev/full takes the open and fails every write with ENOSPC.
    std::atomic<int> calls{0};
    std::atomic<bool> on_writer_thread{false};
    std::string reason;  // written before calls counts up
    const auto test_thread = std::this_thread::get_id();
    {
        std::string error;
        auto file = RecordingFile::open("/dev/full", error, [&](const std::string& text) {
            reason = text;
            on_writer_thread = std::this_thread::get_id() != test_thread;
            ++calls;
        });
        REQUIRE(file);
        file->append("first\r\n");
        file->append("second\r\n");
        REQUIRE(within_10_s([&] { return calls.load() > 0; }));
        CHECK(reason == "No space left on device");
        CHECK(on_writer_thread);
        CHECK(file->failure() == std::optional<std::string>("No space left on device"));
        for (int i = 0; i < 100; ++i)
            file->append("later\r\n");
        CHECK(file->lines_written() == 0);
    }
    CHECK(calls.load() == 1);
}
#endif

namespace {

// The lines of a recording as the tests write them: `count` from `first`,
// each of a length of its own, so that a cut in the wrong place shows.
std::vector<std::string> numbered_lines(int count, int first = 0) {
    std::vector<std::string> lines;
    for (int i = first; i < first + count; ++i)
        lines.push_back("2026-12-17T21:52:04.123+01:00,1," + std::to_string(i * 1111) + ",\r\n");
    return lines;
}

std::string joined(const std::vector<std::string>& lines, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count && i < lines.size(); ++i)
        text += lines[i];
    return text;
}

// How many of `lines` fit whole in `room` bytes.
std::size_t whole_lines_in(const std::vector<std::string>& lines, std::size_t room) {
    std::size_t count = 0;
    std::size_t bytes = 0;
    while (count < lines.size() && bytes + lines[count].size() <= room)
        bytes += lines[count++].size();
    return count;
}

std::string not_written_reason(std::size_t lines) {
    return "the file does not take the lines fast enough (" + std::to_string(lines) +
           (lines == 1 ? " line" : " lines") + " not written)";
}

// The failures a recording reported, from whichever thread.
struct Failures {
    std::mutex mutex;
    std::vector<std::string> reasons;
    RecordingFile::FailureCallback callback() {
        return [this](const std::string& reason) {
            std::lock_guard lock(mutex);
            reasons.push_back(reason);
        };
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return reasons;
    }
};

// A file in memory, of the test's own: it takes `room` bytes in all (a write
// takes what still fits, the next one fails with ENOSPC), and it can hold a
// write as a network share that went away does: the write returns only once
// the test lets it go, and no wake-up reaches it.
class MemorySink final : public RecordingSink {
public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::string content;
        std::size_t room = SIZE_MAX;
        bool hold = false;
        bool holding = false;  // a write is held now
        bool gone = false;     // the writer has let the sink go
    };
    explicit MemorySink(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    ~MemorySink() override {
        std::lock_guard lock(shared_->mutex);
        shared_->gone = true;
        shared_->changed.notify_all();
    }

    Written write(std::string_view data) override {
        std::unique_lock lock(shared_->mutex);
        shared_->holding = true;
        shared_->changed.notify_all();
        shared_->changed.wait(lock, [this] { return !shared_->hold; });
        shared_->holding = false;
        if (shared_->content.size() >= shared_->room)
            return {0, ENOSPC};
        const std::size_t taken = std::min(data.size(), shared_->room - shared_->content.size());
        shared_->content.append(data.substr(0, taken));
        return {taken, 0};
    }
    void wait_writable(std::chrono::milliseconds timeout) override {
        std::this_thread::sleep_for(timeout);
    }
    void wake() override {}
    std::optional<std::uint64_t> size() override {
        std::lock_guard lock(shared_->mutex);
        return shared_->content.size();
    }
    std::optional<std::string> tail(std::size_t max_bytes) override {
        std::lock_guard lock(shared_->mutex);
        const std::string& c = shared_->content;
        return c.substr(c.size() > max_bytes ? c.size() - max_bytes : 0);
    }
    int truncate(std::uint64_t size) override {
        std::lock_guard lock(shared_->mutex);
        if (size > shared_->content.size())
            return EINVAL;
        shared_->content.resize(static_cast<std::size_t>(size));
        return 0;
    }
    int sync() override { return 0; }
    PathCheck check_path() override { return PathCheck::same_file; }

private:
    std::shared_ptr<Shared> shared_;
};

// Lets a held write go after `after`, or at the end of the scope: a writer
// that waits for it makes the test fail, it cannot hang it.
class Release {
public:
    Release(std::shared_ptr<MemorySink::Shared> shared, std::chrono::milliseconds after)
        : shared_(std::move(shared)), thread_([this, after] {
              std::unique_lock lock(shared_->mutex);
              shared_->changed.wait_for(lock, after, [this] { return now_; });
              shared_->hold = false;
              shared_->changed.notify_all();
          }) {}
    ~Release() {
        now();
        thread_.join();
    }
    void now() {
        std::lock_guard lock(shared_->mutex);
        now_ = true;
        shared_->changed.notify_all();
    }

private:
    std::shared_ptr<MemorySink::Shared> shared_;
    bool now_ = false;  // under shared_->mutex
    std::thread thread_;
};

std::unique_ptr<RecordingFile> open_on(std::shared_ptr<MemorySink::Shared> shared,
                                       Failures& failures, RecordingLimits limits = {}) {
    return RecordingFile::open(std::make_unique<MemorySink>(std::move(shared)), "memory.csv",
                               failures.callback(), limits);
}

bool sink_gone(MemorySink::Shared& shared) {
    return within_10_s([&] {
        std::lock_guard lock(shared.mutex);
        return shared.gone;
    });
}

}  // namespace

TEST_CASE("a file that holds its writes: the queue stays within its bound, and closing waits not") {
    struct Row {
        std::string name;
        RecordingLimits limits;
        std::size_t line_bytes;
        std::chrono::milliseconds pace;  // between two lines
    };
    const std::vector<Row> rows = {
        {"past the bytes", {64 * 1024, std::chrono::hours(1)}, 100, std::chrono::milliseconds(0)},
        {"past the age",
         {std::size_t(8) << 20, std::chrono::milliseconds(200)},
         100,
         std::chrono::milliseconds(5)},
        // 125 values at the default bound, as fast as lines can come.
        {"the default bound", {}, 125 * 7 + 40, std::chrono::milliseconds(0)},
    };
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        auto shared = std::make_shared<MemorySink::Shared>();
        shared->hold = true;
        Failures failures;
        std::size_t given = 0;
        std::size_t most_queued = 0;
        {
            Release release(shared, std::chrono::seconds(5));
            auto file = open_on(shared, failures, row.limits);
            const std::string line = std::string(row.line_bytes - 2, 'x') + "\r\n";
            const auto give_up = Clock::now() + std::chrono::seconds(20);
            while (!file->failure() && given < 200'000 && Clock::now() < give_up) {
                file->append(line);
                ++given;
                most_queued = std::max(most_queued, file->queued_bytes());
                if (row.pace.count() > 0)
                    std::this_thread::sleep_for(row.pace);
            }
            CHECK(most_queued <= row.limits.queued_bytes);
            REQUIRE(file->failure().has_value());
            // The first batch is held in the write; none of it is in the file.
            CHECK(*file->failure() == not_written_reason(given));
            CHECK(file->queued_bytes() == 0);
            const auto start = Clock::now();
            const RecordingFile::Ending ending = file->close();
            // < 1 s: did not wait for the held write, which goes on only
            // when the test lets it go (5 s).
            CHECK(Clock::now() - start < std::chrono::seconds(1));
            CHECK(ending.lines_written == 0);
            CHECK(ending.lines_not_written == given);
            CHECK(ending.failure == file->failure());
            release.now();
        }
        // The writer ends on its own once its write returns, and what that
        // write put in the file after the end is cut back.
        REQUIRE(sink_gone(*shared));
        CHECK(shared->content.empty());
        CHECK(failures.seen() == std::vector<std::string>{not_written_reason(given)});
    }
}

TEST_CASE("a writer held in its write is left at close, with its lines counted") {
    auto shared = std::make_shared<MemorySink::Shared>();
    Failures failures;
    const std::vector<std::string> lines = numbered_lines(30);
    {
        Release release(shared, std::chrono::seconds(5));
        auto file = open_on(shared, failures);
        for (std::size_t i = 0; i < 10; ++i)
            file->append(lines[i]);
        REQUIRE(within_10_s([&] { return file->lines_written() == 10; }));
        {
            std::lock_guard lock(shared->mutex);
            shared->hold = true;
        }
        for (std::size_t i = 10; i < lines.size(); ++i)
            file->append(lines[i]);
        REQUIRE(within_10_s([&] {
            std::lock_guard lock(shared->mutex);
            return shared->holding;
        }));
        const auto start = Clock::now();
        const RecordingFile::Ending ending = file->close();
        // < 1 s: did not wait for the held write (the test lets it go after 5 s).
        CHECK(Clock::now() - start < std::chrono::seconds(1));
        CHECK(ending.lines_written == 10);
        CHECK(ending.lines_not_written == 20);
        CHECK_FALSE(ending.failure.has_value());
        file.reset();
        release.now();
    }
    REQUIRE(sink_gone(*shared));
    // What the held write took after the end is cut back: the file holds the
    // lines counted, whole.
    CHECK(shared->content == joined(lines, 10));
    CHECK(failures.seen().empty());
}

TEST_CASE("a short write is cut back to the last whole line, and the failure named") {
    const std::string before = "time,slave,0,status\r\n";
    const std::vector<std::string> lines = numbered_lines(50);
    const std::size_t line = lines[0].size();
    struct Row {
        std::string name;
        std::size_t room;  // after what was there
    };
    const std::vector<Row> rows = {
        {"no room", 0},
        {"in the first line", line / 2},
        {"at the end of a line", joined(lines, 3).size()},
        {"in a later line", joined(lines, 10).size() + 7},
        {"a byte short of a line", joined(lines, 20).size() - 1},
    };
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        auto shared = std::make_shared<MemorySink::Shared>();
        shared->content = before;
        shared->room = before.size() + row.room;
        // Held until all are given: none comes after the failure.
        shared->hold = true;
        Failures failures;
        auto file = open_on(shared, failures);
        {
            Release release(shared, std::chrono::seconds(5));
            for (const std::string& text : lines)
                file->append(text);
        }
        REQUIRE(within_10_s([&] { return file->failure().has_value(); }));
        CHECK(*file->failure() == "No space left on device");
        const std::size_t whole = whole_lines_in(lines, row.room);
        const RecordingFile::Ending ending = file->close();
        CHECK(ending.lines_written == whole);
        CHECK(ending.lines_not_written == lines.size() - whole);
        file.reset();
        CHECK(shared->content == before + joined(lines, whole));
        CHECK(failures.seen() == std::vector<std::string>{"No space left on device"});
    }
}

TEST_CASE("a torn last line of an earlier recording is cut off before the new lines") {
    TempFolder folder;
    struct Row {
        std::string name;
        std::string before;
        std::string want;  // before the new line
    };
    const std::vector<Row> rows = {
        {"a number cut short", "time,slave,100,status\r\nearlier,1,10",
         "time,slave,100,status\r\n"},
        {"between CR and LF", "time,slave,100,status\r\nearlier,1,10951,\r",
         "time,slave,100,status\r\n"},
        {"a header cut short", "time,slave,100,status\r\nearlier,1,5,\r\ntime,sl",
         "time,slave,100,status\r\nearlier,1,5,\r\n"},
        {"whole lines", "time,slave,100,status\r\nearlier,1,5,\r\n",
         "time,slave,100,status\r\nearlier,1,5,\r\n"},
        {"lines of LF only", "a\nb\n", "a\nb\n"},
        {"empty", "", ""},
        // Not a line of ours cut short: kept, and its line ended.
        {"no line end at all", "notes", "notes\r\n"},
        {"no line end within 64 KiB", std::string(70'000, 'n'), std::string(70'000, 'n') + "\r\n"},
    };
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        const fs::path path = folder.path / "values.csv";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << row.before;
        auto file = open_ok(path);
        file->append("later,1,6,\r\n");
        const RecordingFile::Ending ending = file->close();
        CHECK(ending.lines_written == 1);
        CHECK(ending.lines_not_written == 0);
        CHECK_FALSE(ending.failure.has_value());
        CHECK(read_file(path) == row.want + "later,1,6,\r\n");
    }
}

#ifndef _WIN32
namespace {

// A FIFO with a reader that takes nothing until told to (or until `after`
// has passed, so that a writer that waits for it makes the test fail instead
// of hanging it), then everything until the last writer is gone.
class Fifo {
public:
    explicit Fifo(const fs::path& path) : path_(path) {
        REQUIRE(::mkfifo(path.c_str(), 0600) == 0);
        reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        REQUIRE(reader_ >= 0);
        // The smallest a pipe can be: it is full after a few lines.
        ::fcntl(reader_, F_SETPIPE_SZ, 4096);
    }
    ~Fifo() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        if (drainer_.joinable())
            drainer_.join();
        close_reader();
    }
    const fs::path& path() const { return path_; }
    void drain_after(std::chrono::milliseconds after) {
        drainer_ = std::thread([this, after] {
            {
                std::unique_lock lock(mutex_);
                if (changed_.wait_for(lock, after, [this] { return quit_; }))
                    return;
            }
            char bytes[4096];
            for (;;) {
                {
                    std::lock_guard lock(mutex_);
                    if (quit_)
                        return;
                }
                pollfd watched{reader_, POLLIN, 0};
                ::poll(&watched, 1, 20);
                const ssize_t n = ::read(reader_, bytes, sizeof bytes);
                if (n == 0)
                    return;  // no writer left
            }
        });
    }
    // What is in the pipe now.
    std::string take() {
        std::string text;
        char bytes[4096];
        for (ssize_t n; (n = ::read(reader_, bytes, sizeof bytes)) > 0;)
            text.append(bytes, static_cast<std::size_t>(n));
        return text;
    }
    void close_reader() {
        if (reader_ >= 0)
            ::close(reader_);
        reader_ = -1;
    }

private:
    fs::path path_;
    int reader_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool quit_ = false;  // under mutex_
    std::thread drainer_;
};

// Appends a line every 2 ms until `until` holds, at most 10 s; how many.
template <class Until>
std::size_t append_until(RecordingFile& file, const std::string& line, Until until) {
    std::size_t given = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!until() && Clock::now() < deadline) {
        file.append(line);
        ++given;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return given;
}

// Every line given is written or counted as not: but for the last one given,
// when it came just as the writer failed (then it was not taken).
bool every_line_counted(const RecordingFile::Ending& ending, std::size_t given) {
    const std::size_t counted = ending.lines_written + ending.lines_not_written;
    return counted == given || counted + 1 == given;
}

}  // namespace

TEST_CASE("a FIFO that nobody reads: the recording ends past its bound, and closing waits not") {
    TempFolder folder;
    const std::string line = std::string(200, 'v') + "\r\n";
    SUBCASE("left until the bound") {
        Fifo fifo(folder.path / "never-read.fifo");
        fifo.drain_after(std::chrono::seconds(10));
        Failures failures;
        std::string error;
        const RecordingLimits limits{64 * 1024, std::chrono::milliseconds(300)};
        auto file = RecordingFile::open(utf8(fifo.path()), error, failures.callback(), limits);
        REQUIRE(file);
        std::size_t most_queued = 0;
        const std::size_t given = append_until(*file, line, [&] {
            most_queued = std::max(most_queued, file->queued_bytes());
            return file->failure().has_value();
        });
        REQUIRE(file->failure().has_value());
        CHECK(most_queued <= limits.queued_bytes);
        const auto start = Clock::now();
        const RecordingFile::Ending ending = file->close();
        // < 1 s: the writer did not wait on the pipe (drained only after 10 s).
        CHECK(Clock::now() - start < std::chrono::seconds(1));
        CHECK(ending.failure == not_written_reason(ending.lines_not_written));
        CHECK(ending.lines_not_written > 0);
        CHECK(every_line_counted(ending, given));
        CHECK(failures.seen() == std::vector<std::string>{*ending.failure});
    }
    SUBCASE("closed while it waits") {
        Fifo fifo(folder.path / "never-read.fifo");
        fifo.drain_after(std::chrono::seconds(3));
        Failures failures;
        auto file = open_ok(fifo.path(), failures.callback());
        const std::size_t given =
            append_until(*file, line, [&] { return file->queued_bytes() > 20 * line.size(); });
        REQUIRE(file->queued_bytes() > 0);
        const auto start = Clock::now();
        const RecordingFile::Ending ending = file->close();
        // < 1 s: did not wait for the pipe, which is drained only after 3 s.
        CHECK(Clock::now() - start < std::chrono::seconds(1));
        CHECK(ending.lines_not_written > 10);
        CHECK(ending.lines_written + ending.lines_not_written == given);
        CHECK_FALSE(ending.failure.has_value());
        CHECK(failures.seen().empty());
    }
}

TEST_CASE("a FIFO whose reader goes away ends the recording, not the program") {
    TempFolder folder;
    Fifo fifo(folder.path / "reader-exits.fifo");
    Failures failures;
    auto file = open_ok(fifo.path(), failures.callback());
    const std::vector<std::string> lines = numbered_lines(5);
    for (const std::string& text : lines)
        file->append(text);
    REQUIRE(within_10_s([&] { return file->lines_written() == lines.size(); }));
    CHECK(fifo.take() == joined(lines, lines.size()));
    fifo.close_reader();
    const std::size_t given =
        append_until(*file, lines[0], [&] { return file->failure().has_value(); });
    REQUIRE(file->failure().has_value());
    CHECK(*file->failure() == "Broken pipe");
    const RecordingFile::Ending ending = file->close();
    CHECK(ending.lines_written == lines.size());
    CHECK(every_line_counted(ending, lines.size() + given));
    CHECK(failures.seen() == std::vector<std::string>{"Broken pipe"});
}

TEST_CASE("a file past the size limit keeps whole lines, and the program goes on") {
    // RLIMIT_FSIZE gives the short write a full disk gives: the write that
    // crosses the limit takes part of its bytes, the next fails with EFBIG
    // (and would send SIGXFSZ, which ends a program by default).
    TempFolder folder;
    const fs::path path = folder.path / "limited.csv";
    const std::string before = "time,slave,0,status\r\n";
    std::ofstream(path, std::ios::binary) << before;
    const std::vector<std::string> lines = numbered_lines(100);
    const std::size_t limit = 1000;
    rlimit saved{};
    REQUIRE(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
    Failures failures;
    RecordingFile::Ending ending;
    {
        rlimit small = saved;
        small.rlim_cur = limit;
        REQUIRE(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        auto file = open_ok(path, failures.callback());
        for (const std::string& text : lines)
            file->append(text);
        const bool failed = within_10_s([&] { return file->failure().has_value(); });
        ending = file->close();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        REQUIRE(failed);
    }
    const std::size_t whole = whole_lines_in(lines, limit - before.size());
    CHECK(ending.failure == std::optional<std::string>("File too large"));
    CHECK(ending.lines_written == whole);
    CHECK(read_file(path) == before + joined(lines, whole));
    CHECK(failures.seen() == std::vector<std::string>{"File too large"});
}

TEST_CASE("a file removed or moved while it records ends the recording") {
    struct Row {
        std::string name;
        std::function<void(const fs::path& folder, const fs::path& file)> act;
    };
    const std::vector<Row> rows = {
        {"the file removed", [](const fs::path&, const fs::path& file) { fs::remove(file); }},
        {"its folder removed",
         [](const fs::path& folder, const fs::path&) { fs::remove_all(folder); }},
        {"the file moved",
         [](const fs::path& folder, const fs::path& file) {
             fs::rename(file, folder / "elsewhere.csv");
         }},
        {"another file in its place",
         [](const fs::path& folder, const fs::path& file) {
             std::ofstream(folder / "other.csv") << "x\r\n";
             fs::rename(folder / "other.csv", file);
         }},
    };
    for (const Row& row : rows) {
        INFO("row: ", row.name);
        TempFolder top;
        const fs::path folder = top.path / "run";
        fs::create_directories(folder);
        const fs::path path = folder / "values.csv";
        Failures failures;
        auto file = open_ok(path, failures.callback());
        file->append("first\r\n");
        REQUIRE(within_10_s([&] { return file->lines_written() == 1; }));
        row.act(folder, path);
        // Checked about once a second; lines keep coming meanwhile.
        append_until(*file, "later\r\n", [&] { return file->failure().has_value(); });
        CHECK(file->failure() == std::optional<std::string>("values.csv was removed or moved"));
        CHECK(failures.seen() == std::vector<std::string>{"values.csv was removed or moved"});
    }
}
#endif
