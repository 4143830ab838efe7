// A recording's lines (RFC 4180: quoting, CR LF; the local time in ISO 8601)
// and its file (written on its own thread, appended, failures kept).
#include <doctest/doctest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "values/csv_record.h"
#include "values/recording_file.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace korvane::values;
namespace fs = std::filesystem;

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
    {
        auto file = open_ok(path);
        // Queued faster than a line is written: most are still waiting here.
        for (int i = 0; i < 20'000; ++i) {
            const std::string line = std::to_string(i) + "\r\n";
            want += line;
            file->append(line);
        }
    }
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
