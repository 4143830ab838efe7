#pragma once
#include <functional>

namespace korvane {

class ModbusMasterApp;

// The whole program: the application object, the single-instance guard, the
// window and the event loop. Gives the process's exit code. `after_show`
// lets a scripted run drive the window once it is up; a scripted run may
// also claim a key of its own, so it never meets a copy the user runs.
int run_application(int& argc, char** argv,
                    const std::function<void(ModbusMasterApp&)>& after_show = {},
                    const char* single_instance_key = nullptr);

}  // namespace korvane
