// The serial line as the system sees it: its settings read back from the other
// end of a pty, and the text of a port the user may not open.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "doctest_support.h"
#include "link/client_factory.h"
#include "modbus/rtu_client.h"

using namespace korvane;
using namespace korvane::test;
using namespace std::chrono_literals;

// The line is set as chosen: the baud rate, 8 data bits, no parity, 1 stop
// bit, raw, no flow control; read back from the other end of the pty.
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
        REQUIRE(int(set.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0);
        REQUIRE(int(set.c_oflag & OPOST) == 0);
        client.close();
        ::close(master);
        ::close(slave);
    });
}

// The most common first-day failure says how to fix it, in the trial open
// the window makes and in connect().
TEST_CASE("permission_denied_names_the_group") {
    int master = -1;
    int slave = -1;
    char name[128] = {};
    REQUIRE(::openpty(&master, &slave, name, nullptr, nullptr) == 0);
    REQUIRE(::chmod(name, 0) == 0);
    int pipe_fds[2];
    REQUIRE(::pipe(pipe_fds) == 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The superuser may open anything: try as nobody then.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        std::string seen = probe_serial_port(name, 9600).value_or("opened") + "\n";
        try {
            modbus::RtuClient(name, 9600, 1000ms).connect();
            seen += "connected";
        } catch (const ModbusError& failure) {
            seen += failure.what();
        }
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
    ::close(master);
    ::close(slave);
    REQUIRE(WEXITSTATUS(status) == 0);
    const std::string text = "Permission denied (is your user in the 'dialout' group?)";
    REQUIRE(seen == text + "\n" + text);
}
