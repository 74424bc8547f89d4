#include "session/export_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "profile/atomic_file.h"
#include "text/quoted_text.h"
#include "text/utf8_decode.h"
#include "text/utf8_path.h"
#include "text/windows_error.h"
#include "text/windows_names.h"

#ifdef _WIN32
#include "profile/windows_write.h"
#endif

namespace {

constexpr const char* inside_profile = "inside the profile folder, which only the player's save writes";

// The longest file name the systems take: 255 bytes on Linux, 255 UTF-16 units on Windows (a
// UTF-8 text never has more units than bytes).
constexpr std::size_t longest_name = 255;

// Tries of random names before a clash is taken for something else.
constexpr int attempts = 100;

std::mt19937_64 seeded_random()
{
    std::random_device device;
    return std::mt19937_64((std::uint64_t{device()} << 32) ^ device()
        ^ static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
}

// "." and ".." name folders; an empty name is a path that ends in a separator.
bool names_a_folder(const std::filesystem::path& name)
{
    return name.empty() || name == "." || name == "..";
}

#ifndef _WIN32

path_error failure(const std::string& shown, const char* step, int error)
{
    return path_error(shown, std::string(step) + ": " + std::strerror(error));
}

struct descriptor {
    int fd = -1;
    explicit descriptor(int opened) : fd(opened) {}
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

#ifdef O_PATH
// Enough to stat a folder and to look names up in it, without the right to list it.
constexpr int look_only = O_PATH;
#else
constexpr int look_only = O_RDONLY;
#endif

// Whether the open folder `folder` is the folder `profile` names or lies inside it, however
// either is reached: each folder up from the open one by its own "..", compared by device and
// inode, so that no name is looked up twice.
bool inside(int folder, const std::filesystem::path& profile, const std::string& shown)
{
    struct stat held {};
    if (stat(profile.c_str(), &held) != 0)
        return false;
    descriptor at(fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (at.fd < 0)
        throw failure(shown, "check the folder", errno);
    for (;;) {
        struct stat here {};
        if (fstat(at.fd, &here) != 0)
            throw failure(shown, "check the folder", errno);
        if (here.st_dev == held.st_dev && here.st_ino == held.st_ino)
            return true;
        descriptor up(openat(at.fd, "..", look_only | O_DIRECTORY | O_CLOEXEC));
        if (up.fd < 0)
            throw failure(shown, "check the folder", errno);
        struct stat above {};
        if (fstat(up.fd, &above) != 0)
            throw failure(shown, "check the folder", errno);
        // The root is its own "..".
        if (above.st_dev == here.st_dev && above.st_ino == here.st_ino)
            return false;
        std::swap(at.fd, up.fd);
    }
}

#else

path_error failure(const std::string& shown, const char* step, DWORD code)
{
    return path_error(shown, std::string(step) + ": " + windows_error::text(code));
}

struct handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit handle(HANDLE opened) : h(opened) {}
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    ~handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

// Where an open file or folder is, as the system has it after every link and junction: its
// volume's serial number and its path on that volume ("\\users\\me\\Music"). Empty where the
// system cannot say.
struct place {
    DWORD volume = 0;
    std::wstring path;
};

place place_of(HANDLE opened)
{
    BY_HANDLE_FILE_INFORMATION information{};
    std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
    auto* name = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    if (!GetFileInformationByHandle(opened, &information)
        || !GetFileInformationByHandleEx(opened, FileNameInfo, name, static_cast<DWORD>(buffer.size())))
        return {};
    return {information.dwVolumeSerialNumber, std::wstring(name->FileName, name->FileNameLength / sizeof(wchar_t))};
}

bool same_text(std::wstring_view a, std::wstring_view b)
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE)
        == CSTR_EQUAL;
}

// Whether `inner` is `outer` or lies inside it, names compared as Windows compares them.
bool within(const place& inner, const place& outer)
{
    if (inner.path.empty() || outer.path.empty() || inner.volume != outer.volume)
        return false;
    std::wstring_view folder = outer.path;
    if (folder.ends_with(L'\\'))
        folder.remove_suffix(1);
    if (inner.path.size() == folder.size())
        return same_text(inner.path, folder);
    return inner.path.size() > folder.size() && inner.path[folder.size()] == L'\\'
        && same_text(std::wstring_view(inner.path).substr(0, folder.size()), folder);
}

// The path the system gives the open folder, "\\?\C:\..." or "\\?\UNC\...", or empty.
std::wstring final_path(HANDLE opened)
{
    std::wstring path(MAX_PATH, L'\0');
    for (int tries = 0; tries < 4; ++tries) {
        const DWORD length = GetFinalPathNameByHandleW(
            opened, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
    return {};
}

// Whether the open folder is the profile folder or lies inside it, however either is reached.
bool inside(const place& folder, const std::filesystem::path& profile)
{
    const HANDLE opened =
        CreateFileW(profile.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return false;
    const handle held(opened);
    return within(folder, place_of(opened));
}

// Takes a temporary of this write's own away by its handle: by then its name may lead elsewhere.
void delete_by_handle(HANDLE file)
{
    FILE_DISPOSITION_INFO gone{};
    gone.DeleteFile = TRUE;
    SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
}

#endif

} // namespace

std::string export_file::temporary_name(const std::string& name, unsigned long long random)
{
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", random);
    const std::size_t room = longest_name - std::strlen(suffix);
    std::size_t kept = 0;
    // Whole characters only; a byte that begins none counts as one.
    while (kept < name.size()) {
        const unsigned char c = static_cast<unsigned char>(name[kept]);
        const std::size_t length =
            c >= 0x80 ? std::max<std::size_t>(decode_utf8(std::string_view(name).substr(kept)).length, 1) : 1;
        if (kept + length > room)
            break;
        kept += length;
    }
    return name.substr(0, kept) + suffix;
}

#ifndef _WIN32

export_file::export_file(const std::string& given, const std::filesystem::path& profile_folder) : m_shown(given)
{
    const std::filesystem::path file = atomic_file::follow_links(path_from_utf8(given), m_shown);
    m_name = file.filename();
    if (names_a_folder(m_name)) {
        struct stat there {};
        if (stat(file.c_str(), &there) == 0)
            throw path_error(m_shown, "not a file");
        throw path_error(m_shown, "its folder does not exist");
    }
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    m_folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder one may write in but not list is still the user's to write in.
    if (m_folder < 0 && errno == EACCES)
        m_folder = open(folder.c_str(), look_only | O_DIRECTORY | O_CLOEXEC);
    if (m_folder < 0) {
        const int error = errno;
        if (error == ENOENT)
            throw path_error(m_shown, "its folder does not exist");
        throw failure(m_shown, "open its folder", error);
    }
    try {
        // Renamed over, a folder or a device would be gone.
        struct stat there {};
        if (fstatat(m_folder, m_name.c_str(), &there, 0) == 0) {
            if (!S_ISREG(there.st_mode))
                throw path_error(m_shown, "not a file");
            m_old_mode = static_cast<int>(there.st_mode & 07777);
        }
        // The profile's files are written by its save alone, and a list written over one would
        // be taken for the library at the next start.
        if (inside(m_folder, profile_folder, m_shown))
            throw path_error(m_shown, inside_profile);
    } catch (...) {
        close(m_folder);
        throw;
    }
}

export_file::~export_file()
{
    close(m_folder);
}

void export_file::replace(std::string_view bytes)
{
    std::mt19937_64 random = seeded_random();
    std::string temporary;
    int written = -1;
    for (int attempt = 0; attempt < attempts && written < 0; ++attempt) {
        temporary = temporary_name(m_name.string(), random());
        written = openat(m_folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (written < 0 && errno != EEXIST)
            throw failure(m_shown, "create", errno);
    }
    if (written < 0)
        throw failure(m_shown, "create", EEXIST);
    descriptor file(written);
    // The file is this write's own: a failure takes it away again.
    const auto fail = [&](const char* step, int error) {
        unlinkat(m_folder, temporary.c_str(), 0);
        return failure(m_shown, step, error);
    };
    if (m_old_mode >= 0 && fchmod(file.fd, static_cast<mode_t>(m_old_mode)) != 0)
        throw fail("chmod", errno);
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t put = write(file.fd, bytes.data() + at, bytes.size() - at);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            throw fail("write", errno);
        at += static_cast<std::size_t>(put);
    }
    if (fsync(file.fd) != 0)
        throw fail("flush", errno);
    struct stat made {};
    struct stat named {};
    if (fstat(file.fd, &made) != 0)
        throw fail("flush", errno);
    const int closed = close(file.fd);
    file.fd = -1;
    if (closed != 0)
        throw fail("close", errno);
    // Only the file just written goes into place, never what another put under its name.
    if (fstatat(m_folder, temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != made.st_dev
        || named.st_ino != made.st_ino)
        throw path_error(m_shown, "rename: the temporary file was replaced while it was written");
    if (renameat(m_folder, temporary.c_str(), m_folder, m_name.c_str()) != 0)
        throw fail("rename", errno);
    // A file system that cannot flush a folder says EINVAL (or, for a folder opened only to
    // look names up, EBADF), which is no fault.
    if (fsync(m_folder) != 0 && errno != EINVAL && errno != EBADF)
        throw failure(m_shown, "flush the folder", errno);
}

#else

export_file::export_file(const std::string& given, const std::filesystem::path& profile_folder) : m_shown(given)
{
    // Before anything is opened: Windows would open a device, or write another name.
    if (const std::optional<std::string> reason = windows_names::refusal(m_shown))
        throw path_error(m_shown, "refused: " + *reason);
    // The C++ library cannot take a "\\?\" path's folder apart; without the prefix it names the
    // same file, and the folder is opened in its long form below.
    const std::filesystem::path file =
        atomic_file::follow_links(path_from_utf8(windows_names::plain_form(given)), m_shown);
    m_name = file.filename();
    std::error_code error;
    std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    folder = std::filesystem::absolute(folder, error);
    if (names_a_folder(m_name)) {
        if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES)
            throw path_error(m_shown, "not a file");
        throw path_error(m_shown, "its folder does not exist");
    }
    // Past MAX_PATH only the long form reaches the folder. No FILE_SHARE_DELETE: the folder
    // cannot be renamed or removed while the export holds it.
    const std::wstring long_folder = path_from_utf8(windows_names::long_form(path_to_utf8(folder))).wstring();
    const HANDLE opened = CreateFileW(long_folder.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            throw path_error(m_shown, "its folder does not exist");
        throw failure(m_shown, "open its folder", code);
    }
    m_folder = opened;
    try {
        BY_HANDLE_FILE_INFORMATION information{};
        if (!GetFileInformationByHandle(opened, &information))
            throw failure(m_shown, "open its folder", GetLastError());
        if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            throw path_error(m_shown, "its folder does not exist");
        const place folder_place = place_of(opened);
        m_volume = folder_place.volume;
        m_path_on_volume = folder_place.path;
        if (m_path_on_volume.empty())
            throw failure(m_shown, "open its folder", GetLastError());
        // The system's own name for the folder where it can give one (on Windows always; Wine
        // gives none past MAX_PATH), else the long form of the path just opened.
        m_folder_path = final_path(opened);
        m_folder_path_is_final = !m_folder_path.empty();
        if (!m_folder_path_is_final)
            m_folder_path = long_folder;
        const std::wstring there = m_folder_path + L'\\' + m_name.wstring();
        if (const DWORD attributes = GetFileAttributesW(there.c_str());
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            throw path_error(m_shown, "not a file");
        if (inside(folder_place, profile_folder))
            throw path_error(m_shown, inside_profile);
    } catch (...) {
        CloseHandle(opened);
        throw;
    }
}

export_file::~export_file()
{
    CloseHandle(static_cast<HANDLE>(m_folder));
}

void export_file::replace(std::string_view bytes)
{
    std::mt19937_64 random = seeded_random();
    std::wstring temporary;
    HANDLE created = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < attempts && created == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = m_folder_path + L'\\' + path_from_utf8(temporary_name(path_to_utf8(m_name), random())).wstring();
        created = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (created == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
                throw failure(m_shown, "create", code);
        }
    }
    if (created == INVALID_HANDLE_VALUE)
        throw failure(m_shown, "create", static_cast<DWORD>(ERROR_FILE_EXISTS));
    handle file(created);
    const auto fail = [&](const char* step, DWORD code) {
        delete_by_handle(created);
        return failure(m_shown, step, code);
    };
    // The temporary is in the checked folder, by its own handle, before a byte goes in.
    // Its place on its volume always; its final path too where the system gives one for both.
    const place made = place_of(created);
    const std::size_t separator = made.path.find_last_of(L'\\');
    const std::wstring made_final = m_folder_path_is_final ? final_path(created) : std::wstring();
    const std::size_t final_separator = made_final.find_last_of(L'\\');
    const bool final_differs = !made_final.empty()
        && (final_separator == std::wstring::npos
            || !same_text(std::wstring_view(made_final).substr(0, final_separator), m_folder_path));
    if (separator == std::wstring::npos || made.volume != m_volume
        || !same_text(std::wstring_view(made.path).substr(0, separator), m_path_on_volume) || final_differs) {
        delete_by_handle(created);
        throw path_error(m_shown, "create: its folder changed while the export ran; nothing was written");
    }
    if (const DWORD code = windows_write::write_all(created, bytes); code != 0)
        throw fail("write", code);
    if (!FlushFileBuffers(created))
        throw fail("flush", GetLastError());
    // Renamed by its handle, to the name in the checked folder's handle. Wine takes no folder
    // handle for a rename: there the name goes as the system named the folder, which is held
    // open and cannot be renamed meanwhile.
    const auto rename_to = [&](HANDLE folder, const std::wstring& name) {
        std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + (name.size() + 1) * sizeof(wchar_t));
        auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        rename->ReplaceIfExists = TRUE;
        rename->RootDirectory = folder;
        rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
        std::memcpy(rename->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
        return SetFileInformationByHandle(created, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != 0;
    };
    if (!rename_to(static_cast<HANDLE>(m_folder), m_name.wstring())
        && (GetLastError() != ERROR_INVALID_PARAMETER || !rename_to(nullptr, m_folder_path + L'\\' + m_name.wstring())))
        throw fail("rename", GetLastError());
}

#endif
