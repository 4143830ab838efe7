// A data race on purpose, built only with ThreadSanitizer: if this ever stops
// being reported, the suppressions or the build have switched the check off.
#if !defined(__SANITIZE_THREAD__)
#error "the canary is for the ThreadSanitizer build"
#endif
#include <thread>

namespace {

int unguarded = 0;

void canary_writer() {
    for (int i = 0; i < 1000; ++i) {
        ++unguarded;
    }
}

}  // namespace

int main() {
    std::thread first(canary_writer);
    std::thread second(canary_writer);
    first.join();
    second.join();
    return unguarded > 0 ? 0 : 2;
}
