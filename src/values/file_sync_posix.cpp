#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "values/file_sync.h"

namespace korvane::values {

std::FILE* open_for_append(const std::string& path) {
    // Opened on the GUI thread: a FIFO that nobody reads would block the
    // open until somebody does. Not blocking, it fails at once (ENXIO); the
    // writes then block as a file's do, on the writer's thread.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    const int flags = ::fcntl(fd, F_GETFL);
    std::FILE* file =
        flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 ? nullptr : ::fdopen(fd, "ab");
    if (!file) {
        const int reason = errno;
        ::close(fd);
        errno = reason;
    }
    return file;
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
