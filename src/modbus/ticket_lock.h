#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace korvane::modbus {

// A lock that serves waiters first come, first served, so requests reach the
// link in the order in which they asked for it.
class TicketLock {
public:
    void lock();
    void unlock();

private:
    std::mutex mutex_;
    std::condition_variable turn_changed_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t now_serving_ = 0;
};

}  // namespace korvane::modbus
