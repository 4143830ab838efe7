// Windows sends no SIGPIPE, and no SIGTERM or SIGINT to a program with a
// window: nothing to do.
#include "app/termination.h"

namespace korvane {

void ignore_broken_pipes() {}

struct TerminationWatch::State {};

TerminationWatch::TerminationWatch(std::function<void()>) {}

TerminationWatch::~TerminationWatch() = default;

}  // namespace korvane
