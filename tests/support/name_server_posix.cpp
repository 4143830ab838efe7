/*
 * Sends name lookups to a server of the test's choosing and runs such a server over UDP, with a
 * set delay before each answer. One part mounts its own resolver files over those in /etc, in a
 * mount namespace apart from the system's; the other listens on port 53, where the resolver sends
 * its queries. A single thread takes the queries, queues each answer with the time it is due and
 * sends it then, until the destructor wakes it through an eventfd.
 */
#include "name_server_posix.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace korvane::test {

namespace {

using Clock = std::chrono::steady_clock;

std::string bind_over(const std::string& contents, const std::string& name, const char* target) {
    const std::string path = "/tmp/korvane-names-" + std::to_string(::getpid()) + "-" + name;
    {
        // The stream closes at the end of this block, so the text is in the file before anything
        // reads it through the mount.
        std::ofstream file(path, std::ios::trunc);
        file << contents;
        if (!file)
            return "cannot write " + path;
    }
    const int bound = ::mount(path.c_str(), target, nullptr, MS_BIND, nullptr);
    // Kept at once, since unlink may overwrite errno.
    const int error = errno;
    ::unlink(path.c_str());  // the mount keeps the file
    if (bound != 0)
        return std::string("cannot bind ") + target + ": " + std::strerror(error);
    return {};
}

// The answer to `query` (a DNS query of one question), or nothing to send.
std::vector<std::uint8_t> answer_to(const std::uint8_t* query, std::size_t size,
                                    const std::vector<std::string>& addresses) {
    if (size < 12 || (query[2] & 0x80) != 0)
        return {};
    std::size_t end = 12;
    // Each label is a length byte and that many characters. For "a.bc" the bytes from 12 are 1 a 2
    // b c 0, so end goes 12, 14, 17, and adding 5 gives 22, with the type at 18 and 19.
    while (end < size && query[end] != 0)
        end += std::size_t(query[end]) + 1;
    end += 5;  // the root label, type and class
    if (end > size)
        return {};
    const std::uint16_t type = std::uint16_t(query[end - 4] << 8 | query[end - 3]);
    // Copies only the header and the question; whatever followed them in the query is dropped, so
    // the record counts are rewritten below.
    std::vector<std::uint8_t> answer(query, query + end);
    answer[2] = 0x81 | (query[2] & 0x01);  // a response, the desired recursion kept
    answer[3] = 0x80;                      // recursion available, no error
    std::uint16_t count = 0;
    // Another type, such as AAAA, gets a reply without records and without an error, so the asker
    // need not wait for a time-out.
    if (type == 1) {  // A
        for (const std::string& address : addresses) {
            in_addr ip{};
            if (::inet_pton(AF_INET, address.c_str(), &ip) != 1)
                continue;
            // The name is a pointer to offset 12, where the question's name begins; then type A,
            // class IN, 60 seconds to live and 4 bytes of address.
            const std::uint8_t record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
            answer.insert(answer.end(), record, record + sizeof record);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&ip.s_addr);
            answer.insert(answer.end(), bytes, bytes + 4);
            ++count;
        }
    }
    answer[4] = 0;
    answer[5] = 1;
    answer[6] = std::uint8_t(count >> 8);
    answer[7] = std::uint8_t(count);
    std::fill(answer.begin() + 8, answer.begin() + 12, 0);
    return answer;
}

}  // namespace

// Returns an empty string on success, else what failed. The namespace belongs to the calling
// thread and threads it starts later, so call this before starting threads that look names up.
std::string use_private_name_server(const std::string& server) {
    if (::geteuid() != 0)
        return "needs root for a mount namespace of its own";
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("unshare: ") + std::strerror(errno);
    // Nothing mounted from here on reaches the rest of the system.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make / private: ") + std::strerror(errno);
    std::string failed =
        bind_over("nameserver " + server + "\n", "resolv.conf", "/etc/resolv.conf");
    if (failed.empty())
        failed = bind_over("hosts: files dns\n", "nsswitch.conf", "/etc/nsswitch.conf");
    // With only localhost listed here, other names fall through from "files" to "dns" and reach
    // the server.
    if (failed.empty())
        failed = bind_over("127.0.0.1 localhost\n::1 localhost\n", "hosts", "/etc/hosts");
    return failed;
}

LoopbackNameServer::LoopbackNameServer(const std::string& at, std::chrono::milliseconds delay,
                                       std::vector<std::string> addresses)
    : delay_(delay), addresses_(std::move(addresses)) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    if (fd < 0 || ::inet_pton(AF_INET, at.c_str(), &address.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    fd_ = fd;
    // Must exist before the thread starts, which polls it from its first round.
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
}

LoopbackNameServer::~LoopbackNameServer() {
    // The thread is joined before the descriptors close, as it polls both. Answers still waiting
    // are dropped.
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop_fd_, &one, sizeof one);
        thread_.join();
    }
    if (stop_fd_ >= 0)
        ::close(stop_fd_);
    if (fd_ >= 0)
        ::close(fd_);
}

void LoopbackNameServer::serve() {
    struct Due {
        Clock::time_point at;
        std::vector<std::uint8_t> answer;
        sockaddr_in to;
    };
    // One delay serves all queries, so arrival order is also due order and the front is the next
    // to send.
    std::vector<Due> due;
    while (true) {
        int wait_ms = -1;
        if (!due.empty()) {
            const auto first = due.front().at - Clock::now();
            // The cast cuts fractions off: 3.7 ms left becomes 3, and the added 1 makes poll wait
            // 4 instead of waking early and spinning.
            wait_ms = int(std::max<long>(
                0, long(std::chrono::duration_cast<std::chrono::milliseconds>(first).count()) + 1));
        }
        pollfd fds[] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(fds, 2, wait_ms) < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents & POLLIN) {
            std::uint8_t query[512];
            sockaddr_in from{};
            socklen_t from_size = sizeof from;
            const long got = ::recvfrom(fd_, query, sizeof query, 0,
                                        reinterpret_cast<sockaddr*>(&from), &from_size);
            if (got > 0) {
                // Counts queries that get no answer too.
                ++queries_;
                std::vector<std::uint8_t> answer = answer_to(query, std::size_t(got), addresses_);
                // Without addresses the server stays silent, and the asker runs into its own
                // time-out.
                if (!addresses_.empty() && !answer.empty())
                    due.push_back({Clock::now() + delay_, std::move(answer), from});
            }
        }
        while (!due.empty() && due.front().at <= Clock::now()) {
            const Due& next = due.front();
            ::sendto(fd_, next.answer.data(), next.answer.size(), 0,
                     reinterpret_cast<const sockaddr*>(&next.to), sizeof next.to);
            due.erase(due.begin());
        }
    }
}

}  // namespace korvane::test
