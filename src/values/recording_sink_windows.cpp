// A recording's file on Windows: a C runtime descriptor (errno set from the
// system's error), and an event that wake() sets. Writes block as the system
// lets them; a writer held in one is left to end on its own.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "values/recording_sink.h"

namespace korvane::values {

namespace {

// The narrow functions read a path in the ANSI code page: a name outside it
// (a user folder in another script) needs the wide ones.
bool widen(const std::string& path, std::wstring& wide) {
    // The first call, with no buffer, only counts the wide characters; the second fills the
    // string. Without MB_ERR_INVALID_CHARS, broken UTF-8 would turn into replacement characters
    // and name another file.
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                        int(path.size()), nullptr, 0);
    // A length of 0 makes the call return 0 as well, so an empty path is told apart from bad UTF-8
    // and widens to an empty string.
    if (n <= 0 && !path.empty())
        return false;
    wide.assign(std::size_t(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), int(path.size()), wide.data(),
                          n);
    return true;
}

struct FileId {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
    bool operator==(const FileId&) const = default;
};

// Leaves `id` as it was when the handle gives no identity.
bool id_of(HANDLE handle, FileId& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info))
        return false;
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

class WindowsSink final : public RecordingSink {
public:
    WindowsSink(std::wstring path, int fd, HANDLE wake_event)
        : path_(std::move(path)), fd_(fd), wake_event_(wake_event) {
        // The descriptor keeps owning this handle, so the destructor closes it through _close()
        // alone. When no identity can be had, tail() gives none and check_path() answers unknown.
        has_id_ = id_of(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)), id_);
    }
    ~WindowsSink() override {
        ::_close(fd_);
        ::CloseHandle(wake_event_);
    }
    WindowsSink(const WindowsSink&) = delete;
    WindowsSink& operator=(const WindowsSink&) = delete;

    Written write(std::string_view data) override {
        // _write() returns its count as an int, so a larger block is offered only up to INT_MAX
        // bytes; the rest is a short write, which the interface allows.
        const auto size = static_cast<unsigned>(data.size() < INT_MAX ? data.size() : INT_MAX);
        const int n = ::_write(fd_, data.data(), size);
        if (n < 0)
            return {0, errno != 0 ? errno : EIO};
        // No bytes taken without an error would leave the caller nothing to act on, so it becomes
        // EIO. `data` must therefore hold at least one byte.
        return {static_cast<std::size_t>(n), n == 0 ? EIO : 0};
    }

    // Only the event is watched, not the file: writes here block instead of reporting a full pipe.
    // A wake() from before the wait ends it at once, and the wait resets the event.
    void wait_writable(std::chrono::milliseconds timeout) override {
        ::WaitForSingleObject(wake_event_, static_cast<DWORD>(timeout.count()));
    }

    void wake() override { ::SetEvent(wake_event_); }

    std::optional<std::uint64_t> size() override {
        struct _stat64 file {};
        if (::_fstat64(fd_, &file) != 0 || (file.st_mode & _S_IFREG) == 0)
            return std::nullopt;
        return static_cast<std::uint64_t>(file.st_size);
    }

    std::optional<std::string> tail(std::size_t max_bytes) override {
        int reader = -1;
        if (::_wsopen_s(&reader, path_.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                        0) != 0)
            return std::nullopt;
        std::optional<std::string> text;
        FileId id;
        struct _stat64 file {};
        // The path is opened again because fd_ is write-only; comparing identities keeps a file
        // put there since from being read as this one.
        if (has_id_ && id_of(reinterpret_cast<HANDLE>(::_get_osfhandle(reader)), id) && id == id_ &&
            ::_fstat64(reader, &file) == 0) {
            const auto size = static_cast<std::uint64_t>(file.st_size);
            // With 10000 bytes and a `max_bytes` of 4096, reading starts at 5904; a shorter file
            // is read from 0.
            const std::uint64_t from = size > max_bytes ? size - max_bytes : 0;
            std::string bytes(static_cast<std::size_t>(size - from), '\0');
            std::size_t got = 0;
            if (::_lseeki64(reader, static_cast<__int64>(from), SEEK_SET) >= 0) {
                while (got < bytes.size()) {
                    const int n = ::_read(reader, bytes.data() + got,
                                          static_cast<unsigned>(bytes.size() - got));
                    if (n <= 0)
                        break;
                    got += static_cast<std::size_t>(n);
                }
            }
            // A read that stops early gives none, not a partial tail. An empty file passes with 0
            // of 0 bytes and gives an empty string.
            if (got == bytes.size())
                text = std::move(bytes);
        }
        ::_close(reader);
        return text;
    }

    int truncate(std::uint64_t size) override {
        // _chsize_s() returns the error code itself. A size past the current end would lengthen
        // the file with zeros.
        return ::_chsize_s(fd_, static_cast<__int64>(size));
    }

    int sync() override {
        // _commit is FlushFileBuffers on the file's handle, with errno set from
        // its failure.
        return ::_commit(fd_) == 0 ? 0 : errno;
    }

    PathCheck check_path() override {
        if (!has_id_)
            return PathCheck::unknown;
        // Access 0 asks for the identity only, and the full sharing flags let others go on using
        // the file. Backup semantics are needed to open a directory, so one put at the path
        // compares as another file.
        const HANDLE named =
            ::CreateFileW(path_.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (named == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            // Only these two errors show that the name is gone; a refused access, for one, proves
            // nothing about the file.
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                       ? PathCheck::other_file
                       : PathCheck::unknown;
        }
        FileId id;
        const bool known = id_of(named, id);
        ::CloseHandle(named);
        if (!known)
            return PathCheck::unknown;
        return id == id_ ? PathCheck::same_file : PathCheck::other_file;
    }

private:
    std::wstring path_;
    int fd_;
    HANDLE wake_event_;
    FileId id_;
    bool has_id_ = false;
};

}  // namespace

std::unique_ptr<RecordingSink> open_recording_sink(const std::string& path, int& error) {
    std::wstring wide;
    if (!widen(path, wide)) {
        error = EINVAL;
        return nullptr;
    }
    int fd = -1;
    // Binary mode keeps the lines' CR LF from becoming CR CR LF. _SH_DENYNO lets others, and
    // tail()'s second descriptor, open the file while it is written.
    if (const errno_t failed = ::_wsopen_s(
            &fd, wide.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
            _SH_DENYNO, _S_IREAD | _S_IWRITE)) {
        error = failed;
        return nullptr;
    }
    // Auto-reset and not set at first: one wake() ends one wait.
    const HANDLE wake_event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!wake_event) {
        ::_close(fd);
        // CreateEventW() reports through GetLastError(), not errno, so a fixed errno value is
        // given.
        error = ENOMEM;
        return nullptr;
    }
    return std::make_unique<WindowsSink>(std::move(wide), fd, wake_event);
}

}  // namespace korvane::values
