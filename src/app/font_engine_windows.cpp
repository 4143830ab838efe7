// wine's ntdll exports its version; Windows' own does not.
#include <windows.h>

#include <QByteArray>
#include <cstring>

#include "app/font_engine.h"

namespace korvane {

void choose_font_engine(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        return;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0) {
            return;
        }
    }
    // GetModuleHandleW adds no reference, so there is nothing to release. The variable set below
    // works because Qt reads it when the application object is made.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll && ::GetProcAddress(ntdll, "wine_get_version")) {
        qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
    }
}

}  // namespace korvane
