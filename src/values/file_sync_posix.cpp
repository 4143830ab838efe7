#include <unistd.h>

#include <cerrno>

#include "values/file_sync.h"

namespace korvane::values {

std::FILE* open_for_append(const std::string& path) {
    return std::fopen(path.c_str(), "ab");
}

bool sync_file(std::FILE* file) {
    // The data is what counts; fdatasync leaves out metadata such as the
    // modification time, but not the file's length.
    if (::fdatasync(::fileno(file)) == 0)
        return true;
    // EINVAL: a file that cannot be synced (a pipe, a terminal): nothing to lose.
    return errno == EINVAL;
}

}  // namespace korvane::values
