// The serial line as the system sees it: its settings read back from the other
// end of a pty, the text of a port the user may not open, a port that another
// program holds or that goes away, and traffic already on the line.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cstring>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "doctest_support.h"
#include "link/client_factory.h"
#include "modbus/rtu_client.h"
#include "peers.h"

namespace {

using Clock = std::chrono::steady_clock;

// What `act` returns when a child process runs it as nobody, since root
// ignores TIOCEXCL and a device's mode; a child that failed adds why.
std::string as_nobody(const std::function<std::string()>& act) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        const std::string seen = act();
        const ssize_t written = ::write(pipe_fds[1], seen.data(), seen.size());
        ::_exit(written == ssize_t(seen.size()) ? 0 : 3);
    }
    ::close(pipe_fds[1]);
    std::string seen;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        seen.append(buffer, std::size_t(n));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipe_fds[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        seen += " (the child failed: " + std::to_string(status) + ")";
    return seen;
}

// "opened", or the system's word for the failure to open the device.
std::string open_as_nobody(const std::string& device) {
    return as_nobody([&device] {
        const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return fd >= 0 ? std::string("opened") : std::string(std::strerror(errno));
    });
}

}  // namespace

using namespace korvane;
using namespace korvane::test;
using namespace std::chrono_literals;

// The line is set as chosen: the baud rate, 8 data bits, no parity, 1 stop
// bit, raw, no flow control, line errors marked; read back from the other end
// of the pty. A pty takes no parity, so the framing search leaves it at 8N1.
TEST_CASE("serial_line_settings") {
    struct Row {
        std::string name;
        int baud;
        int speed;
    };
    const std::vector<Row> rows{
        {"9600", 9600, int(B9600)},       {"19200", 19200, int(B19200)},
        {"38400", 38400, int(B38400)},    {"57600", 57600, int(B57600)},
        {"115200", 115200, int(B115200)},
    };
    for_each_row(rows, [](const Row& row) {
        int master = -1;
        int slave = -1;
        char name[128] = {};
        REQUIRE(::openpty(&master, &slave, name, nullptr, nullptr) == 0);
        // Start from settings that are wrong in every respect.
        termios wrong{};
        ::tcgetattr(slave, &wrong);
        wrong.c_cflag = (wrong.c_cflag & ~CSIZE) | CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
        wrong.c_iflag |= IXON | IXOFF | ICRNL | ISTRIP;
        wrong.c_lflag |= ICANON | ECHO | ISIG;
        wrong.c_oflag |= OPOST;
        ::cfsetispeed(&wrong, B1200);
        ::cfsetospeed(&wrong, B1200);
        REQUIRE(::tcsetattr(slave, TCSANOW, &wrong) == 0);

        modbus::RtuClient client(name, row.baud, 1000ms);
        REQUIRE(client.connect());
        termios set{};
        REQUIRE(::tcgetattr(slave, &set) == 0);
        REQUIRE(int(::cfgetospeed(&set)) == row.speed);
        REQUIRE(int(::cfgetispeed(&set)) == row.speed);
        REQUIRE(int(set.c_cflag & CSIZE) == int(CS8));
        REQUIRE(int(set.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0);
        REQUIRE((set.c_cflag & CREAD) != 0);
        REQUIRE((set.c_cflag & CLOCAL) != 0);
        REQUIRE(int(set.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP)) == 0);
        // Bytes with line errors are marked for the line to count, not
        // dropped or read as 00; so are breaks.
        REQUIRE(int(set.c_iflag & (INPCK | PARMRK)) == int(INPCK | PARMRK));
        REQUIRE(int(set.c_iflag & (IGNPAR | IGNBRK | BRKINT)) == 0);
        REQUIRE(int(set.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0);
        REQUIRE(int(set.c_oflag & OPOST) == 0);
        client.close();
        ::close(master);
        ::close(slave);
    });
}

// The most common first-day failure says how to fix it, in the trial open
// the window makes and in connect(): a serial port of the group dialout
// names the group; a pty pair made by another user (root, group tty) names
// its owner, since no group lets one in.
TEST_CASE("permission_denied_names_the_group") {
    struct Row {
        std::string name;
        bool dialout;
    };
    const std::vector<Row> rows{{"a serial port of the group dialout", true},
                                {"a pty of another user's", false}};
    for_each_row(rows, [](const Row& row) {
        int master = -1;
        int slave = -1;
        char name[128] = {};
        REQUIRE(::openpty(&master, &slave, name, nullptr, nullptr) == 0);
        const group* dialout = ::getgrnam("dialout");
        if (row.dialout) {
            REQUIRE_MESSAGE(dialout, "the system has a group dialout");
            REQUIRE(::chown(name, ::geteuid(), dialout->gr_gid) == 0);
        }
        struct stat device {};
        REQUIRE(::stat(name, &device) == 0);
        const group* owning_group = ::getgrgid(device.st_gid);
        const passwd* owner = ::getpwuid(device.st_uid);
        REQUIRE(owning_group);
        REQUIRE(owner);
        REQUIRE(::chmod(name, 0) == 0);
        const std::string seen = as_nobody([&name] {
            std::string said = probe_serial_port(name, 9600).value_or("opened") + "\n";
            try {
                modbus::RtuClient(name, 9600, 1000ms).connect();
                said += "connected";
            } catch (const ModbusError& failure) {
                said += failure.what();
            }
            return said;
        });
        ::close(master);
        ::close(slave);
        const std::string text =
            row.dialout
                ? "Permission denied (is your user in the 'dialout' group?)"
                : "Permission denied (it belongs to " + std::string(owner->pw_name) + ", group " +
                      owning_group->gr_name + ": make it as your own user, or open it as that one)";
        REQUIRE(seen == text + "\n" + text);
    });
}

// The port is Korvane's alone while it is open: another program (not root,
// which may open anything) gets "Device or resource busy", and Korvane itself,
// meeting a port that another holds, says so.
TEST_CASE("exclusive_open") {
    int master = -1;
    int slave = -1;
    char name[128] = {};
    REQUIRE(::openpty(&master, &slave, name, nullptr, nullptr) == 0);
    REQUIRE(::chmod(name, 0666) == 0);
    REQUIRE(open_as_nobody(name) == "opened");

    modbus::RtuClient client(name, 9600, 1000ms);
    REQUIRE(client.connect());
    CHECK(open_as_nobody(name) == "Device or resource busy");
    std::string seen;
    try {
        modbus::RtuClient(name, 9600, 1000ms).connect();
        seen = "connected";
    } catch (const ModbusError& failure) {
        seen = failure.what();
    }
    CHECK(seen == "Device or resource busy (another program holds the port)");

    client.close();
    CHECK(open_as_nobody(name) == "opened");
    ::close(master);
    ::close(slave);
}

// A port that another program holds by its lock, at a baud rate of its own:
// Korvane's failed open leaves it as that program set it, and does not keep
// others out of it afterwards.
TEST_CASE("busy_port_left_as_its_holder_set_it") {
    int master = -1;
    int slave = -1;
    char name[128] = {};
    REQUIRE(::openpty(&master, &slave, name, nullptr, nullptr) == 0);
    REQUIRE(::chmod(name, 0666) == 0);
    const int holder = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    REQUIRE(holder >= 0);
    REQUIRE(::flock(holder, LOCK_EX | LOCK_NB) == 0);
    termios before{};
    REQUIRE(::tcgetattr(holder, &before) == 0);
    ::cfsetispeed(&before, B1200);
    ::cfsetospeed(&before, B1200);
    before.c_lflag |= ICANON;  // cooked, as a terminal program keeps it
    REQUIRE(::tcsetattr(holder, TCSANOW, &before) == 0);

    std::string seen;
    try {
        modbus::RtuClient(name, 9600, 1000ms).connect();
        seen = "connected";
    } catch (const ModbusError& failure) {
        seen = failure.what();
    }
    CHECK(seen == "Device or resource busy (another program holds the port)");
    termios after{};
    REQUIRE(::tcgetattr(holder, &after) == 0);
    CHECK(::cfgetospeed(&after) == B1200);
    CHECK((after.c_lflag & ICANON) != 0);
    CHECK(open_as_nobody(name) == "opened");
    ::close(holder);
    ::close(master);
    ::close(slave);
}

// Traffic already on the line when the port opens, in bursts 16 ms apart as a
// USB adapter delivers it: the first request waits until the line has been
// silent for the settle after a failure, not only for 3.5 characters (4 ms).
TEST_CASE("first_request_waits_for_a_busy_line") {
    PtyPair pair;
    REQUIRE(pair.ok());
    const int talker = ::open(pair.master_side().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    REQUIRE(talker >= 0);
    Clock::time_point last_burst{};
    std::thread other_master([&] {
        const auto until = Clock::now() + 200ms;
        while (Clock::now() < until) {
            const std::uint8_t burst[] = {0x55, 0x55, 0x55, 0x55};
            // Stamped before the write: a pause between the two cannot make
            // the silence after it look shorter than it was.
            last_burst = Clock::now();
            [[maybe_unused]] const ssize_t n = ::write(talker, burst, sizeof burst);
            std::this_thread::sleep_for(16ms);
        }
    });
    modbus::RtuClient client(pair.slave_side(), 9600, 1000ms);
    REQUIRE(client.connect());
    std::thread request([&] { client.read_holding_registers(0, 1, 1); });
    other_master.join();
    // When the request reaches the other end.
    std::vector<std::uint8_t> received;
    Clock::time_point arrived{};
    const auto give_up = Clock::now() + 2s;
    while (received.size() < 8 && Clock::now() < give_up) {
        pollfd p{talker, POLLIN, 0};
        if (::poll(&p, 1, 1) <= 0)
            continue;
        std::uint8_t buffer[64];
        const ssize_t n = ::read(talker, buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i)
            received.push_back(buffer[i]);
        arrived = Clock::now();
    }
    request.join();
    client.close();
    ::close(talker);
    REQUIRE(received.size() == 8);
    CHECK(received[0] == 1);
    CHECK(received[1] == 3);
    const auto quiet_before =
        std::chrono::duration_cast<std::chrono::milliseconds>(arrived - last_burst);
    // The 250 ms of silence after the last burst (less the thread's own
    // delays), not the 4 ms of 3.5 characters.
    CHECK_MESSAGE(quiet_before >= 200ms,
                  "sent " << quiet_before.count() << " ms after the last burst");
}

// A USB adapter pulled out while polling, then plugged in again under the same
// name (here: the socat pair removed and made again, with the slave behind it).
// The line is closed at once and says that the device is gone; each later
// request tries once to open it again, and polling goes on when it is back.
TEST_CASE("pulled_adapter") {
    TempDir dir;
    REQUIRE(dir.ok());
    const std::string ours = dir.file("ttyUSB0");
    const std::string theirs = dir.file("slave");
    auto plug_in = [&](Process& socat, Process& slave) {
        REQUIRE(
            socat.start("socat", {"pty,raw,echo=0,link=" + ours, "pty,raw,echo=0,link=" + theirs}));
        REQUIRE(eventually(
            [&] { return std::filesystem::exists(ours) && std::filesystem::exists(theirs); }, 5s));
        REQUIRE(slave.start(KORVANE_TEST_SLAVE, {"rtu", theirs, "0"}));
        REQUIRE(slave.wait_for_output("READY", 5000));
    };
    auto pull_out = [](Process& socat, Process& slave) {
        slave.terminate();
        slave.wait_for_finished(2000);
        // socat ends both ptys and removes its links, as a pulled adapter's
        // device goes.
        socat.terminate();
        socat.wait_for_finished(2000);
    };
    auto socat = std::make_unique<Process>();
    auto slave = std::make_unique<Process>();
    plug_in(*socat, *slave);
    modbus::RtuClient client(ours, 115200, 1000ms);
    REQUIRE(client.connect());
    REQUIRE_FALSE(client.read_holding_registers(0, 2, 1).is_error());

    pull_out(*socat, *slave);
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) {
        try {
            texts.push_back(client.read_holding_registers(0, 2, 1).text());
        } catch (const ModbusError& failure) {
            texts.push_back(failure.what());
        }
    }
    REQUIRE(texts.size() == 3);
    CHECK(texts[0] == ours + " is gone (unplugged?): Input/output error");
    CHECK(texts[1] == ours + " is gone (unplugged?): No such file or directory");
    CHECK(texts[2] == texts[1]);
    // A write while it is gone fails as a poll does.
    std::string write_text;
    try {
        write_text = client.write_register(1, 5, 1).text();
    } catch (const ModbusError& failure) {
        write_text = failure.what();
    }
    CHECK(write_text == texts[1]);

    socat = std::make_unique<Process>();
    slave = std::make_unique<Process>();
    plug_in(*socat, *slave);
    // Back, but another program (ModemManager probing the new port) has it
    // first: that is what the text says, not that it is gone.
    const int prober = ::open(ours.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    REQUIRE(prober >= 0);
    REQUIRE(::flock(prober, LOCK_EX | LOCK_NB) == 0);
    std::string while_held;
    try {
        while_held = client.read_holding_registers(0, 2, 1).text();
    } catch (const ModbusError& failure) {
        while_held = failure.what();
    }
    CHECK(while_held == "Device or resource busy (another program holds the port)");
    ::close(prober);
    const auto back = Clock::now();
    bool values = false;
    while (!values && Clock::now() - back < 2s) {
        try {
            values = !client.read_holding_registers(0, 2, 1).is_error();
        } catch (const ModbusError&) {
            std::this_thread::sleep_for(100ms);
        }
    }
    CHECK_MESSAGE(values, "no values within 2 s of the adapter's return");
    client.close();
    pull_out(*socat, *slave);
}
