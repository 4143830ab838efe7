#pragma once
// A name server of the test's own, so that the real resolver can be made slow
// or silent without traffic leaving the machine: a DNS server on a loopback
// address, and a private mount namespace in which /etc/resolv.conf names it.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace korvane::test {

// Moves this process, and what it starts from now on, into a mount namespace
// of its own where the resolver asks only `server` (port 53) and knows no
// hosts file but localhost. Needs root; call it before any thread is started.
// Empty when done, else why not.
std::string use_private_name_server(const std::string& server);

// Answers every A query with `addresses` after `delay`, AAAA queries with no
// address; with no addresses it never answers at all.
class LoopbackNameServer {
public:
    LoopbackNameServer(const std::string& at, std::chrono::milliseconds delay,
                       std::vector<std::string> addresses);
    ~LoopbackNameServer();
    LoopbackNameServer(const LoopbackNameServer&) = delete;
    LoopbackNameServer& operator=(const LoopbackNameServer&) = delete;

    // False when port 53 of `at` could not be bound.
    bool ok() const { return fd_ >= 0; }
    // Queries received so far.
    int queries() const { return queries_; }

private:
    void serve();

    int fd_ = -1;
    int stop_fd_ = -1;
    std::chrono::milliseconds delay_;
    std::vector<std::string> addresses_;
    std::atomic<int> queries_{0};
    std::thread thread_;
};

}  // namespace korvane::test
