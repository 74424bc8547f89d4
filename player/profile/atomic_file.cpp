#include "profile/atomic_file.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "text/utf8_path.h"
#include "text/windows_error.h"
#include "text/windows_names.h"

#ifdef _WIN32
#include "profile/windows_write.h"
#endif

namespace atomic_file {

namespace {

struct file_closer {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// A failure named by `shown`: the path as the user gave it, or as the profile knows it.
path_error failure(const std::string& shown, const char* step, const std::string& reason)
{
    return path_error(shown, std::string(step) + ": " + reason);
}

path_error failure(const std::string& shown, const char* step, int error)
{
    return failure(shown, step, std::string(std::strerror(error)));
}

path_error failure(const std::filesystem::path& path, const char* step, const std::string& reason)
{
    return failure(path_to_utf8(path), step, reason);
}

// Unused on Windows, where every step reports the system's own error code instead.
[[maybe_unused]] path_error failure(const std::filesystem::path& path, const char* step, int error)
{
    return failure(path_to_utf8(path), step, std::string(std::strerror(error)));
}

#ifdef _WIN32

bool missing(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// What the attributes say stands at a path, or empty for a plain file.
std::string odd_entry(DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return "a symbolic link or junction";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return "a folder";
    return {};
}

struct handle_closer {
    void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using owned_handle = std::unique_ptr<void, handle_closer>;

#else

// What the mode says stands at a path, or empty for a regular file.
std::string odd_entry(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe (FIFO)";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a device";
}

#endif

#ifndef _WIN32
// Pushes the file's bytes from the system's cache to the disk before it is renamed into place.
bool flush_to_disk(std::FILE* file) noexcept
{
    return fsync(fileno(file)) == 0;
}
#endif

// A rename or removal lives in the folder, which is flushed too: an I/O error there means the
// change may not be on the disk, and fails the step. A file system that cannot flush a folder
// says EINVAL, which is no fault. On Windows the moves write through already.
void flush_folder_of([[maybe_unused]] const std::filesystem::path& path)
{
#ifndef _WIN32
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    const int result = fsync(descriptor);
    const int error = errno;
    close(descriptor);
    if (result != 0 && error != EINVAL)
        throw failure(folder, "flush the folder", error);
#endif
}

// Opens `path` to write, created anew where nothing is, and never through a link; a failure
// names `shown`. With `taken`, a name something has already is no failure: `*taken` is set and
// no file returned.
file_handle create_new(const std::filesystem::path& path, const std::string& shown, bool* taken = nullptr)
{
#ifdef _WIN32
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (taken && (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)) {
            *taken = true;
            return nullptr;
        }
        throw failure(shown, "create", windows_error::text(code));
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        throw failure(shown, "create", errno);
    }
    std::FILE* file = _fdopen(descriptor, "wb");
    if (!file) {
        const int error = errno;
        _close(descriptor);
        throw failure(shown, "create", error);
    }
    return file_handle(file);
#else
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        if (taken && errno == EEXIST) {
            *taken = true;
            return nullptr;
        }
        throw failure(shown, "create", errno);
    }
    std::FILE* file = fdopen(descriptor, "wb");
    if (!file) {
        const int error = errno;
        close(descriptor);
        throw failure(shown, "create", error);
    }
    return file_handle(file);
#endif
}

// Opens `path` to write, created anew and never through a link.
file_handle create_exclusively(const std::filesystem::path& path)
{
#ifdef _WIN32
    // Left by a save cut off: removed, a link as a link (a folder's link with RemoveDirectoryW),
    // so that the new file is ours alone. A folder is not ours to remove; the create fails on it.
    if (const DWORD there = GetFileAttributesW(path.c_str()); there != INVALID_FILE_ATTRIBUTES) {
        const bool folder = (there & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool link = (there & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (link || !folder) {
            const BOOL removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
            if (const DWORD code = GetLastError(); !removed && !missing(code))
                throw failure(path, "remove the old file", windows_error::text(code));
        }
    }
#else
    // Left by a save cut off: removed, a link as a link, so that the new file is ours alone. A
    // folder is not ours to remove, and the create below fails on it.
    struct stat there {};
    if (lstat(path.c_str(), &there) == 0 && !S_ISDIR(there.st_mode) && unlink(path.c_str()) != 0)
        throw failure(path, "remove the old file", errno);
#endif
    return create_new(path, path_to_utf8(path));
}

// Writes `bytes` at `file`'s place; the reason of a failure, or nothing. On Windows past the C
// runtime, whose errno turns a full disk into "Invalid argument": nothing is ever written through
// the FILE, so its handle holds every byte so far.
std::string put(std::FILE* file, std::string_view bytes)
{
#ifdef _WIN32
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (const DWORD code = windows_write::write_all(handle, bytes); code != 0)
        return windows_error::text(code);
#else
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return std::strerror(errno);
#endif
    return {};
}

// Moves `file`'s place to its start, or to its end; the reason of a failure, or nothing.
std::string seek(std::FILE* file, bool to_end)
{
#ifdef _WIN32
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (!SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, to_end ? FILE_END : FILE_BEGIN))
        return windows_error::text(GetLastError());
#else
    if (std::fseek(file, 0, to_end ? SEEK_END : SEEK_SET) != 0)
        return std::strerror(errno);
#endif
    return {};
}

// Writes `bytes` into `file`, just made at `written`, flushes them to the disk and closes it. The
// file is this call's own: a failure takes it away again, and names `shown`.
void write_whole(file_handle file, const std::filesystem::path& written, std::string_view head, std::string_view bytes,
    const std::string& shown)
{
    const auto fail = [&](const char* step, const std::string& reason) {
        file.reset();
        std::error_code ignored;
        std::filesystem::remove(written, ignored);
        return failure(shown, step, reason);
    };
    for (const std::string_view part : {head, bytes}) {
        if (const std::string reason = put(file.get(), part); !reason.empty())
            throw fail("write", reason);
    }
#ifdef _WIN32
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file.get())));
    if (!FlushFileBuffers(handle))
        throw fail("flush", windows_error::text(GetLastError()));
#else
    if (std::fflush(file.get()) != 0)
        throw fail("write", std::strerror(errno));
    if (!flush_to_disk(file.get()))
        throw fail("flush", std::strerror(errno));
#endif
    if (std::fclose(file.release()) != 0)
        throw fail("close", std::strerror(errno));
}

// rename_over(), a failure of the rename itself named by `shown`.
void rename_checked(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& shown)
{
    // Only a file this player wrote goes into place: a link or a folder made in its stead would
    // become the profile's file.
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(from.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        throw failure(from, "rename", windows_error::text(GetLastError()));
    if (const std::string odd = odd_entry(attributes); !odd.empty())
        throw not_a_file(from, odd);
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw failure(shown, "rename", windows_error::text(GetLastError()));
#else
    struct stat staged {};
    if (lstat(from.c_str(), &staged) != 0)
        throw failure(from, "rename", errno);
    if (const std::string odd = odd_entry(staged.st_mode); !odd.empty())
        throw not_a_file(from, odd);
    if (std::rename(from.c_str(), to.c_str()) != 0)
        throw failure(shown, "rename", errno);
    flush_folder_of(to);
#endif
}

// Renames `temporary` over `target`; a rename refused takes the whole new file away (once
// renamed, nothing is left to remove).
void rename_or_remove(
    const std::filesystem::path& temporary, const std::filesystem::path& target, const std::string& shown)
{
    try {
        rename_checked(temporary, target, shown);
    } catch (const not_a_file&) {
        // Not the file just written, so not ours to remove.
        throw;
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw;
    }
}

} // namespace

not_a_file::not_a_file(const std::filesystem::path& path, std::string what)
    : path_error(path_to_utf8(path), what + ", not a file"), m_what(std::move(what))
{
}

#ifdef _WIN32
namespace {

// CreateDirectoryW up the path until a folder that exists: 0 once `folder` is a folder (`made`
// tells whether by this call), else the system's error code.
DWORD create_folder_chain(const std::filesystem::path& folder, bool& made)
{
    made = false;
    if (CreateDirectoryW(folder.c_str(), nullptr)) {
        made = true;
        return 0;
    }
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) {
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : code;
    }
    const std::filesystem::path parent = folder.parent_path();
    if (code != ERROR_PATH_NOT_FOUND || parent.empty() || parent == folder)
        return code;
    bool parent_made = false;
    // A file in the parent's place: this folder's path is what is not found.
    if (const DWORD above = create_folder_chain(parent, parent_made); above != 0)
        return above == ERROR_ALREADY_EXISTS ? code : above;
    if (CreateDirectoryW(folder.c_str(), nullptr)) {
        made = true;
        return 0;
    }
    return GetLastError();
}

} // namespace
#endif

bool create_folders(const std::filesystem::path& folder)
{
#ifdef _WIN32
    bool made = false;
    if (const DWORD code = create_folder_chain(folder, made); code != 0) {
        // Windows reports a name it cannot hold only as not found.
        const std::optional<std::string> name = windows_names::refusal(path_to_utf8(folder));
        throw failure(folder, "create folder", name ? *name : windows_error::text(code));
    }
    return made;
#else
    std::error_code error;
    const bool made = std::filesystem::create_directories(folder, error);
    if (error)
        throw failure(folder, "create folder", error.message());
    return made;
#endif
}

bool entry_exists(const std::filesystem::path& path)
{
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::filesystem::path temporary_for(const std::filesystem::path& target)
{
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    return temporary;
}

std::optional<std::string> read(const std::filesystem::path& path, links policy)
{
    std::string bytes;
    char buffer[16384];
#ifdef _WIN32
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS
        | (policy == links::refused ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    const HANDLE opened = CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (missing(code))
            return std::nullopt;
        throw failure(path, "open", windows_error::text(code));
    }
    const owned_handle file(opened);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(opened, &information))
        throw failure(path, "open", windows_error::text(GetLastError()));
    if (const std::string odd = odd_entry(information.dwFileAttributes); !odd.empty())
        throw not_a_file(path, odd);
    if (GetFileType(opened) != FILE_TYPE_DISK)
        throw not_a_file(path, "a device or pipe");
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(opened, buffer, sizeof buffer, &got, nullptr))
            throw failure(path, "read", windows_error::text(GetLastError()));
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
#else
    // Non-blocking, so that a named pipe in the file's place cannot hold the start.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (policy == links::refused ? O_NOFOLLOW : 0);
    const int descriptor = open(path.c_str(), flags);
    if (descriptor < 0) {
        const int error = errno;
        struct stat there {};
        if (error == ENOENT)
            return std::nullopt;
        if (error == ELOOP && lstat(path.c_str(), &there) == 0 && S_ISLNK(there.st_mode))
            throw not_a_file(path, "a symbolic link");
        throw failure(path, "open", error);
    }
    struct descriptor_closer {
        int fd;
        ~descriptor_closer() { close(fd); }
    } closer{descriptor};
    struct stat opened {};
    if (fstat(descriptor, &opened) != 0)
        throw failure(path, "open", errno);
    if (const std::string odd = odd_entry(opened.st_mode); !odd.empty())
        throw not_a_file(path, odd);
    // Read into its place at once: grown by appending, a large file was copied at every doubling
    // and its pages faulted in twice. A file that grew meanwhile is read to its end.
    bytes.resize(static_cast<std::size_t>(opened.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(bytes.size() + sizeof buffer);
        const ssize_t got = ::read(descriptor, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw failure(path, "read", errno);
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
#endif
    return bytes;
}

void write_durably(const std::filesystem::path& path, std::string_view bytes)
{
    write_whole(create_exclusively(path), path, {}, bytes, path_to_utf8(path));
}

void write_durably(const std::filesystem::path& path, std::string_view head, std::string_view bytes)
{
    write_whole(create_exclusively(path), path, head, bytes, path_to_utf8(path));
}

staged_writer::staged_writer(const std::filesystem::path& path)
    : m_path(path), m_file(create_exclusively(path).release())
{
    m_buffer.reserve(buffer_size);
}

staged_writer::~staged_writer()
{
    if (!m_file)
        return;
    std::fclose(static_cast<std::FILE*>(m_file));
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
}

void staged_writer::fail(const std::string& reason)
{
    std::fclose(static_cast<std::FILE*>(m_file));
    m_file = nullptr;
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
    throw failure(m_path, "write", reason);
}

void staged_writer::spill(std::string_view piece)
{
    auto* file = static_cast<std::FILE*>(m_file);
    if (const std::string reason = put(file, m_buffer); !reason.empty())
        fail(reason);
    m_spilled += m_buffer.size();
    m_buffer.clear();
    if (piece.size() >= direct_size) {
        if (const std::string reason = put(file, piece); !reason.empty())
            fail(reason);
        m_spilled += piece.size();
    } else {
        m_buffer.append(piece);
    }
    start_writeback();
}

void staged_writer::start_writeback()
{
#ifdef __linux__
    // The disk writes what is written while the rest is made, so that the flush at the end
    // waits for the last stretch only: started, not waited for.
    if (m_spilled - m_written_back < writeback_stretch)
        return;
    auto* file = static_cast<std::FILE*>(m_file);
    if (std::fflush(file) == 0) {
        (void)sync_file_range(fileno(file), static_cast<off_t>(m_written_back),
            static_cast<off_t>(m_spilled - m_written_back), SYNC_FILE_RANGE_WRITE);
    }
    m_written_back = m_spilled;
#endif
}

void staged_writer::write_at_start(std::string_view bytes)
{
    if (bytes.size() <= m_buffer.size() && m_spilled == 0) {
        m_buffer.replace(0, bytes.size(), bytes);
        return;
    }
    spill({});
    auto* file = static_cast<std::FILE*>(m_file);
    std::string reason = seek(file, false);
    if (reason.empty())
        reason = put(file, bytes);
    if (reason.empty())
        reason = seek(file, true);
    if (!reason.empty())
        fail(reason);
}

void staged_writer::finish()
{
    file_handle file(static_cast<std::FILE*>(m_file));
    m_file = nullptr;
    write_whole(std::move(file), m_path, {}, m_buffer, path_to_utf8(m_path));
}

void rename_over(const std::filesystem::path& from, const std::filesystem::path& to)
{
    rename_checked(from, to, path_to_utf8(to));
}

void remove_durably(const std::filesystem::path& path)
{
#ifdef _WIN32
    // In the system's words: the C++ library's would be the C library's.
    if (!DeleteFileW(path.c_str())) {
        if (const DWORD code = GetLastError(); !missing(code))
            throw failure(path, "remove", windows_error::text(code));
    }
#else
    std::error_code error;
    if (!std::filesystem::remove(path, error) && error)
        throw failure(path, "remove", error.message());
#endif
    flush_folder_of(path);
}

void replace(const std::filesystem::path& target, std::string_view bytes)
{
    const std::filesystem::path temporary = temporary_for(target);
    write_durably(temporary, bytes);
    rename_or_remove(temporary, target, path_to_utf8(target));
}

namespace {

// Links followed before the chain counts as a loop, as the system counts them.
constexpr int most_links = 40;

} // namespace

std::filesystem::path follow_links(const std::filesystem::path& path, const std::string& shown)
{
    std::filesystem::path current = path;
    for (int followed = 0;; ++followed) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error)))
            return current;
        if (followed == most_links)
            throw path_error(shown, "too many levels of symbolic links");
        const std::filesystem::path named = std::filesystem::read_symlink(current, error);
        if (error)
            throw failure(shown, "read the link", error.message());
        current = named.is_absolute() ? named : current.parent_path() / named;
    }
}

} // namespace atomic_file
