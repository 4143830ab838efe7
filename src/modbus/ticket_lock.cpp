/*
 * Callers draw numbers under the mutex and sleep until unlock() reaches theirs.
 */
#include "modbus/ticket_lock.h"

namespace korvane::modbus {

void TicketLock::lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_changed_.wait(guard, [&] { return now_serving_ == ticket; });
}

void TicketLock::unlock() {
    {
        std::lock_guard guard(mutex_);
        ++now_serving_;
    }
    // Waiters await different tickets, so waking just one could miss the next in turn.
    turn_changed_.notify_all();
}

}  // namespace korvane::modbus
