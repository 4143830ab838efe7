#include "modbus/name_lookup.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "modbus/fault_text.h"

namespace korvane::modbus {
namespace {

// Shared by the caller and the lookup's thread; the last one to let go frees it.
struct Pending {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::vector<std::string> addresses;
    std::exception_ptr failure;
};

}  // namespace

std::vector<std::string> look_up_within(const NameLookup& lookup, const std::string& host,
                                        std::chrono::milliseconds budget) {
    auto pending = std::make_shared<Pending>();
    // The thread owns copies of all it uses, so a caller that has gone leaves
    // it nothing to touch.
    std::thread([pending, lookup, host] {
        std::vector<std::string> addresses;
        std::exception_ptr failure;
        try {
            addresses = lookup(host);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard guard(pending->mutex);
        pending->addresses = std::move(addresses);
        pending->failure = failure;
        pending->done = true;
        pending->done_changed.notify_all();
    }).detach();
    std::unique_lock guard(pending->mutex);
    if (!pending->done_changed.wait_for(guard, budget, [&] { return pending->done; })) {
        throw faults::lookup_timed_out(host, budget);
    }
    if (pending->failure) {
        std::rethrow_exception(pending->failure);
    }
    return pending->addresses;
}

}  // namespace korvane::modbus
