// The signals through a socket pair: the handler only writes the signal's
// number to one end (write is safe in a handler), and a QSocketNotifier on
// the other end calls the end from the event loop.
#include "app/termination.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <cerrno>

namespace korvane {
namespace {

constexpr std::array<int, 2> ending_signals = {SIGTERM, SIGINT};

// The end that the handler writes to; -1 while no watch lives.
volatile sig_atomic_t wake_fd = -1;

extern "C" void on_ending_signal(int number) {
    const int saved = errno;
    const int fd = wake_fd;
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(number);
        // Full, or closed meanwhile: an earlier signal is waiting already.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

void ignore_broken_pipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

struct TerminationWatch::State {
    std::array<int, 2> fds{-1, -1};  // the handler's end, the event loop's end
    std::unique_ptr<QSocketNotifier> notifier;
    std::array<struct sigaction, ending_signals.size()> before{};
    bool handling = false;
};

TerminationWatch::TerminationWatch(std::function<void()> end) : state_(std::make_unique<State>()) {
    State& st = *state_;
    // Without the pair the signals end the program as they always would.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, st.fds.data()) != 0)
        return;
    st.notifier = std::make_unique<QSocketNotifier>(st.fds[1], QSocketNotifier::Read);
    QObject::connect(st.notifier.get(), &QSocketNotifier::activated, st.notifier.get(),
                     [fd = st.fds[1], end = std::move(end)] {
                         std::array<unsigned char, 16> bytes{};
                         while (::read(fd, bytes.data(), bytes.size()) > 0) {
                         }
                         end();
                     });
    wake_fd = st.fds[0];
    // SA_RESETHAND: the first signal of a kind comes here, a second ends the
    // program at once.
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (std::size_t i = 0; i < ending_signals.size(); ++i)
        ::sigaction(ending_signals[i], &action, &st.before[i]);
    st.handling = true;
}

TerminationWatch::~TerminationWatch() {
    State& st = *state_;
    if (st.handling) {
        for (std::size_t i = 0; i < ending_signals.size(); ++i)
            ::sigaction(ending_signals[i], &st.before[i], nullptr);
    }
    wake_fd = -1;
    st.notifier.reset();
    for (const int fd : st.fds) {
        if (fd >= 0)
            ::close(fd);
    }
}

}  // namespace korvane
