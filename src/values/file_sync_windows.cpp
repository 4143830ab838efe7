#include <io.h>
#include <windows.h>

#include <cerrno>

#include "values/file_sync.h"

namespace korvane::values {

std::FILE* open_for_append(const std::string& path) {
    // The narrow fopen reads the path in the ANSI code page: a name outside it
    // (a user folder in another script) needs the wide one.
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                        int(path.size()), nullptr, 0);
    if (n <= 0 && !path.empty()) {
        errno = EINVAL;
        return nullptr;
    }
    std::wstring wide(std::size_t(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), int(path.size()), wide.data(),
                          n);
    return ::_wfopen(wide.c_str(), L"ab");
}

bool sync_file(std::FILE* file) {
    // _commit is FlushFileBuffers on the file's handle, with errno set from
    // its failure.
    return ::_commit(::_fileno(file)) == 0;
}

}  // namespace korvane::values
