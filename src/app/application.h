#pragma once
#include <functional>

namespace korvane {

class ModbusMasterApp;

// The whole program: the application object, the single-instance guard, the
// window and the event loop. Gives the process's exit code. `after_show`
// lets a scripted run drive the window once it is up.
int run_application(int& argc, char** argv,
                    const std::function<void(ModbusMasterApp&)>& after_show = {});

}  // namespace korvane
