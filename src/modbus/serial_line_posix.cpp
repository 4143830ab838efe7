// The serial line on Linux: a tty opened non-blocking, set up with termios,
// held exclusively, with the driver asked for low latency and DTR and RTS up;
// bytes that came with line errors are marked by the tty and counted here.
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "modbus/fd_line_posix.h"
#include "modbus/line_marks.h"
#include "modbus/serial_line.h"

namespace korvane::modbus {
namespace {

// The rates termios names; any other is refused as the system refuses it.
bool speed_of(unsigned baud, speed_t& speed) {
    struct Rate {
        unsigned baud;
        speed_t speed;
    };
    static constexpr Rate rates[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const Rate& rate : rates) {
        if (rate.baud == baud) {
            speed = rate.speed;
            return true;
        }
    }
    return false;
}

// The character's parity and stop bits in the settings.
void put_framing(termios& settings, const Framing& framing) {
    settings.c_cflag &= ~(PARENB | PARODD | CSTOPB);
    if (framing.parity != Parity::none) {
        settings.c_cflag |= PARENB;
    }
    if (framing.parity == Parity::odd) {
        settings.c_cflag |= PARODD;
    }
    if (framing.stop_bits == 2) {
        settings.c_cflag |= CSTOPB;
    }
}

bool has_framing(const termios& settings, const Framing& framing) {
    termios wanted = settings;
    put_framing(wanted, framing);
    return (settings.c_cflag & (PARENB | PARODD | CSTOPB)) ==
           (wanted.c_cflag & (PARENB | PARODD | CSTOPB));
}

// Raw, 8 data bits at the rate and the framing, no flow control of either
// kind; 0 or the errno. Bytes that come with a parity or framing error are
// marked (INPCK, PARMRK), not dropped (IGNPAR) or read as 00, and a break
// is marked too (no IGNBRK, no BRKINT): the line takes the marks out.
int set_up(int fd, unsigned baud, const Framing& framing) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        return errno;
    }
    ::cfmakeraw(&settings);
    speed_t speed{};
    if (!speed_of(baud, speed)) {
        return EINVAL;
    }
    if (::cfsetispeed(&settings, speed) != 0 || ::cfsetospeed(&settings, speed) != 0) {
        return errno;
    }
    settings.c_iflag |= INPCK | PARMRK;
    settings.c_iflag &= ~(IGNPAR | IGNBRK | BRKINT | IXON | IXOFF | IXANY | ISTRIP);
    settings.c_cflag &= ~(CSIZE | CRTSCTS);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    put_framing(settings, framing);
    // A read returns what has arrived, and with O_NONBLOCK fails with EAGAIN
    // when nothing has; with VMIN 0 the tty would return 0 instead, which is
    // how it says that the line hung up.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        return errno;
    }
    return 0;
}

// The driver's counts of the line's errors, where it keeps them (a UART's
// and most USB adapters' drivers do; a pty does not).
std::optional<serial_icounter_struct> error_counts(int fd) {
    serial_icounter_struct counts{};
    if (::ioctl(fd, TIOCGICOUNT, &counts) != 0) {
        return std::nullopt;
    }
    return counts;
}

// The port is Korvane's alone while it is open: TIOCEXCL keeps other
// openers out (but root), the lock tells programs that use one; 0 or the errno.
// The lock comes first: TIOCEXCL stays on the tty until its last opener
// closes it, so set on a port that another program locked, it would keep even
// that program's next open out.
int take_exclusively(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? EBUSY : errno;
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        return errno;
    }
    return 0;
}

// An FTDI adapter then hands bytes over after 1 ms instead of 16. A driver
// that has no such setting (a pty, many CDC devices) refuses, which is fine.
void ask_for_low_latency(int fd) {
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(fd, TIOCSSERIAL, &serial);
    }
}

// Some USB-CDC devices stay silent until DTR is up; RTS goes with it. A line
// without modem lines refuses, which is fine.
void raise_dtr_and_rts(int fd) {
    const int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);
}

// Who a port that may not be opened belongs to, where that is not the group
// that serial ports have (dialout): "root, group tty" for a pty pair made by
// root. Empty for a serial port of that group, whose advice is the group.
std::string owner_of(const std::string& device) {
    struct stat status {};
    if (::stat(device.c_str(), &status) != 0) {
        return "";
    }
    const group* group_entry = ::getgrgid(status.st_gid);
    const std::string group = group_entry ? group_entry->gr_name : std::to_string(status.st_gid);
    if (group == "dialout") {
        return "";
    }
    const passwd* user = ::getpwuid(status.st_uid);
    return (user ? std::string(user->pw_name) : std::to_string(status.st_uid)) + ", group " + group;
}

// What a USB adapter's port says once the adapter is pulled out.
bool device_gone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

class SerialLine final : public SerialLineOf<FdLine> {
public:
    SerialLine(std::string device, unsigned baud) : SerialLineOf(std::move(device)), baud_(baud) {}
    ~SerialLine() override { shut(); }

    // Gives the port up for others again: a pty's other end may keep the tty
    // open after this descriptor closes.
    void shut() noexcept override {
        if (is_open()) {
            ::ioctl(fd(), TIOCNXCL);
        }
        FdLine::shut();
    }

    bool open(Clock::time_point) override {
        shut();
        throw_if_cancelled();
        const int fd = ::open(device_.name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            throw_open_failure(errno);
        }
        // Held first, set up second: a port that another program holds is
        // left as that program set it.
        int error = take_exclusively(fd);
        if (!error) {
            error = set_up(fd, baud_, framing());
            if (error) {
                // The tty may stay open elsewhere (a pty's other end): not kept out.
                ::ioctl(fd, TIOCNXCL);
            }
        }
        if (error) {
            ::close(fd);
            throw_open_failure(error);
        }
        ask_for_low_latency(fd);
        raise_dtr_and_rts(fd);
        adopt(fd);
        device_.opened();
        marks_.reset();
        counts_ = error_counts(fd);
        return true;
    }

    bool apply_framing(const Framing& wanted) override {
        termios settings{};
        if (::tcgetattr(fd(), &settings) != 0) {
            return false;
        }
        put_framing(settings, wanted);
        termios held{};
        return ::tcsetattr(fd(), TCSANOW, &settings) == 0 && ::tcgetattr(fd(), &held) == 0 &&
               has_framing(held, wanted);
    }

    Arrived read(std::size_t max, Clock::time_point deadline) override {
        Arrived arrived;
        arrived.bytes.resize(max);
        while (true) {
            const std::size_t raw = read_into(arrived.bytes.data(), max, deadline);
            if (raw == 0) {
                arrived.bytes.clear();
                return arrived;
            }
            const MarkDecoder::Taken taken = marks_.take_marks(arrived.bytes.data(), raw);
            if (taken.size > 0) {
                arrived.bytes.resize(taken.size);
                arrived.errors = taken.errors;
                name_errors(arrived.errors);
                return arrived;
            }
            // Only the start of a mark so far: its rest is on its way, or
            // already waiting, which a deadline that has passed reads at once.
        }
    }

protected:
    // A tty hangs up when its device goes.
    [[noreturn]] void end_of_stream() override { fail(EIO); }

    [[noreturn]] void fail(int error) override {
        if (device_gone(error)) {
            shut();
            device_.went_away(system_text(error));
        }
        FdLine::fail(error);
    }

private:
    [[noreturn]] void throw_open_failure(int error) const {
        device_.failed_to_open(OpenFailure{
            system_text(error), error == ENOENT || device_gone(error), error == EBUSY,
            error == EACCES, error == EACCES ? owner_of(device_.name()) : std::string()});
    }

    // Where the driver counts the errors, the marked bytes' are named, and an
    // overrun (bytes lost before they were read, which no mark shows) is
    // seen. A count that moved while no byte of this read was marked belongs
    // to a byte read before or after: it names nothing here.
    void name_errors(LineErrors& errors) {
        if (!counts_) {
            return;
        }
        const std::optional<serial_icounter_struct> now_counts = error_counts(fd());
        if (!now_counts) {
            return;
        }
        const serial_icounter_struct& was = *counts_;
        const serial_icounter_struct& is = *now_counts;
        errors.overrun = is.overrun != was.overrun || is.buf_overrun != was.buf_overrun;
        if (errors.marked > 0) {
            errors.framing = is.frame != was.frame;
            errors.parity = is.parity != was.parity;
            errors.breaks = is.brk != was.brk;
            if (errors.framing || errors.parity || errors.breaks) {
                errors.framing_or_parity = false;
            }
        }
        counts_ = now_counts;
    }

    const unsigned baud_;
    MarkDecoder marks_;
    // The driver's error counts after the last read; none where it keeps none.
    std::optional<serial_icounter_struct> counts_;
};

}  // namespace

LinePtr make_serial_line(std::string device, unsigned baud) {
    return std::make_unique<SerialLine>(std::move(device), baud);
}

}  // namespace korvane::modbus
