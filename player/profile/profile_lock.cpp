#include "profile/profile_lock.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "profile/atomic_file.h"
#include "text/quoted_text.h"
#include "text/utf8_path.h"
#include "text/windows_error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

path_error in_use(const std::filesystem::path& folder)
{
    return path_error(path_to_utf8(folder), "the profile is in use by another player");
}

// The lock file must be the folder's own: a link would lock (and at release remove) whatever it
// points at.
path_error not_a_lock_file(const std::filesystem::path& path, const char* what)
{
    return path_error(path_to_utf8(path),
        std::string(what)
            + " where the profile keeps its lock file; move it away to go on (the profile folder "
              "holds its files themselves; the folder itself may be a link)");
}

// Whether the system refuses this user writes in the folder nearest `folder` that exists (it, or
// one above it): no permission, a read-only file system. On Windows the lock
// file's open says so instead.
bool cannot_write_in([[maybe_unused]] const std::filesystem::path& folder)
{
#ifdef _WIN32
    return false;
#else
    std::filesystem::path at = folder;
    std::error_code ignored;
    while (!std::filesystem::exists(at, ignored) && at.has_parent_path() && at != at.parent_path())
        at = at.parent_path();
    return access(at.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM);
#endif
}

// A releasing player removes the folder it created; one that starts just then finds it gone
// between the two steps and tries again, a bounded number of times.
constexpr int attempts = 100;

} // namespace

profile_lock::profile_lock(const std::filesystem::path& folder) : m_folder(folder)
{
    const std::filesystem::path path = folder / lock_file;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        try {
            if (atomic_file::create_folders(folder))
                m_created_folder = true;
        } catch (const path_error& e) {
            if (cannot_write_in(folder))
                throw unwritable(e.path(), e.reason());
            throw;
        }
#ifdef _WIN32
        // No FILE_SHARE_DELETE: while any player has the file open nobody can remove it, so two
        // players never lock two different files of one name.
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND)
                continue;
            if (code == ERROR_SHARING_VIOLATION)
                throw in_use(folder);
            // A folder in the lock file's place is refused the same way, and is no reason to
            // look only.
            const DWORD there = GetFileAttributesW(path.c_str());
            if ((code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT)
                && (there == INVALID_FILE_ATTRIBUTES || !(there & FILE_ATTRIBUTE_DIRECTORY)))
                throw unwritable(path_to_utf8(path), "open: " + windows_error::text(code));
            throw path_error(path_to_utf8(path), "open: " + windows_error::text(code));
        }
        BY_HANDLE_FILE_INFORMATION information{};
        if (!GetFileInformationByHandle(handle, &information) || GetFileType(handle) != FILE_TYPE_DISK
            || (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
            CloseHandle(handle);
            throw not_a_lock_file(path, "something other than a file");
        }
        OVERLAPPED whole{};
        if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
            const DWORD code = GetLastError();
            CloseHandle(handle);
            if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
                throw in_use(folder);
            throw path_error(path_to_utf8(path), "lock: " + windows_error::text(code));
        }
        m_handle = handle;
        return;
#else
        // Never through a link, and never waiting on a named pipe put in its place.
        const int descriptor =
            open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
        if (descriptor < 0) {
            const int code = errno;
            if (code == ENOENT)
                continue;
            if (code == ELOOP)
                throw not_a_lock_file(path, "a symbolic link");
            if (code == EISDIR)
                throw not_a_lock_file(path, "a folder");
            if (code == EACCES || code == EROFS || code == EPERM)
                throw unwritable(path_to_utf8(path), std::string("open: ") + std::strerror(code));
            throw path_error(path_to_utf8(path), std::string("open: ") + std::strerror(code));
        }
        struct stat opened {};
        if (fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            close(descriptor);
            throw not_a_lock_file(
                path, S_ISFIFO(opened.st_mode) ? "a named pipe (FIFO)" : "something other than a file");
        }
        if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int code = errno;
            close(descriptor);
            if (code == EWOULDBLOCK)
                throw in_use(folder);
            throw path_error(path_to_utf8(path), std::string("lock: ") + std::strerror(code));
        }
        // The holder before us removes the file while it still holds it: the lock counts only
        // when the file we locked is still the one of that name.
        struct stat locked {};
        struct stat named {};
        if (fstat(descriptor, &locked) == 0 && stat(path.c_str(), &named) == 0 && locked.st_dev == named.st_dev
            && locked.st_ino == named.st_ino) {
            m_descriptor = descriptor;
            return;
        }
        close(descriptor);
#endif
    }
    throw in_use(folder);
}

profile_lock::~profile_lock()
{
    const std::filesystem::path path = m_folder / lock_file;
#ifdef _WIN32
    CloseHandle(static_cast<HANDLE>(m_handle));
    // Fails, harmlessly, while another player has the file open.
    DeleteFileW(path.c_str());
#else
    // Removed while still locked, so that a player that opened it meanwhile sees it is stale.
    unlink(path.c_str());
    close(m_descriptor);
#endif
    if (m_created_folder) {
        std::error_code ignored;
        // Removes the folder only when it is empty: nothing in it is ever lost.
        std::filesystem::remove(m_folder, ignored);
    }
}
