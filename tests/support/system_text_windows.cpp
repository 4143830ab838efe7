/*
 * Fetches Windows' message for an error code without its line end, and detects wine by an ntdll
 * export that Windows lacks.
 */
#include <windows.h>

#include "system_text.h"

namespace korvane::test {

std::string system_text(unsigned long code) {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0,
        nullptr);
    // An unknown code gives length 0 and leaves text null, which LocalFree accepts, so the result
    // is empty.
    std::string result = length ? std::string(text, length) : std::string();
    ::LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r'))
        result.pop_back();
    return result;
}

bool under_wine() {
    // Takes no reference on the module, so nothing is released.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace korvane::test
