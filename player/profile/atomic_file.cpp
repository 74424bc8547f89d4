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
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "text/utf8_path.h"

namespace atomic_file {

namespace {

struct file_closer {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

std::runtime_error failure(const std::string& shown, const char* step, int error)
{
    return std::runtime_error(shown + ": " + step + ": " + std::strerror(error));
}

std::runtime_error failure(const std::filesystem::path& path, const char* step, int error)
{
    return failure(path_to_utf8(path), step, error);
}

enum class file_mode { read, write };

file_handle open_file(const std::filesystem::path& path, file_mode mode)
{
    const bool writing = mode == file_mode::write;
#ifdef _WIN32
    return file_handle(_wfopen(path.c_str(), writing ? L"wb" : L"rb"));
#else
    return file_handle(std::fopen(path.c_str(), writing ? "wb" : "rb"));
#endif
}

// Pushes the file's bytes from the system's cache to the disk before it is renamed into place.
bool flush_to_disk(std::FILE* file) noexcept
{
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

// A rename or removal lives in the folder, which is flushed too. On Windows the moves write
// through already. A folder that cannot be opened for this is no reason to fail a change that
// has already taken place.
void flush_folder_of([[maybe_unused]] const std::filesystem::path& path) noexcept
{
#ifndef _WIN32
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const int descriptor = open(folder.c_str(), O_RDONLY);
    if (descriptor >= 0) {
        fsync(descriptor);
        close(descriptor);
    }
#endif
}

} // namespace

std::filesystem::path temporary_for(const std::filesystem::path& target)
{
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    return temporary;
}

std::optional<std::string> read(const std::filesystem::path& path)
{
    file_handle file = open_file(path, file_mode::read);
    if (!file) {
        const int error = errno;
        if (error == ENOENT)
            return std::nullopt;
        throw failure(path, "open", error);
    }
    std::string bytes;
    char buffer[16384];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        bytes.append(buffer, got);
    if (std::ferror(file.get()))
        throw failure(path, "read", errno);
    return bytes;
}

namespace {

// Writes `bytes` into the open file, flushes them to the disk and closes it; a failure names
// `shown`.
void write_and_close(file_handle file, std::string_view bytes, const std::string& shown)
{
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        throw failure(shown, "write", errno);
    if (std::fflush(file.get()) != 0)
        throw failure(shown, "write", errno);
    if (!flush_to_disk(file.get()))
        throw failure(shown, "flush", errno);
    if (std::fclose(file.release()) != 0)
        throw failure(shown, "close", errno);
}

void rename_named(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& shown)
{
#ifdef _WIN32
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw std::runtime_error(shown + ": rename: error " + std::to_string(GetLastError()));
#else
    if (std::rename(from.c_str(), to.c_str()) != 0)
        throw failure(shown, "rename", errno);
    flush_folder_of(to);
#endif
}

} // namespace

void write_durably(const std::filesystem::path& path, std::string_view bytes)
{
    file_handle file = open_file(path, file_mode::write);
    if (!file)
        throw failure(path, "create", errno);
    write_and_close(std::move(file), bytes, path_to_utf8(path));
}

void rename_over(const std::filesystem::path& from, const std::filesystem::path& to)
{
    rename_named(from, to, path_to_utf8(to));
}

void remove_durably(const std::filesystem::path& path)
{
    std::error_code error;
    if (!std::filesystem::remove(path, error) && error)
        throw std::runtime_error(path_to_utf8(path) + ": remove: " + error.message());
    flush_folder_of(path);
}

void replace(const std::filesystem::path& target, std::string_view bytes)
{
    const std::filesystem::path temporary = temporary_for(target);
    write_durably(temporary, bytes);
    rename_over(temporary, target);
}

namespace {

// Links followed before the chain counts as a loop, as the system counts them.
constexpr int most_links = 40;

// A name beside `target` that no file has yet, opened for writing: made exclusively, so that a
// file or link of that name (the user's own, or another writer's) is never opened or replaced.
// The random part only makes a clash unlikely; the exclusive create is what rules it out.
std::pair<std::filesystem::path, file_handle> create_beside(
    const std::filesystem::path& target, const std::string& shown)
{
    std::random_device device;
    std::mt19937_64 random((std::uint64_t{device()} << 32) ^ device()
        ^ static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
        std::filesystem::path temporary = target;
        temporary += suffix;
#ifdef _WIN32
        const int descriptor =
            _wopen(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
        const int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
        if (descriptor < 0) {
            if (errno == EEXIST)
                continue;
            throw failure(shown, "create", errno);
        }
#ifdef _WIN32
        std::FILE* file = _fdopen(descriptor, "wb");
#else
        std::FILE* file = fdopen(descriptor, "wb");
#endif
        if (!file) {
            const int error = errno;
#ifdef _WIN32
            _close(descriptor);
#else
            close(descriptor);
#endif
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            throw failure(shown, "create", error);
        }
        return {std::move(temporary), file_handle(file)};
    }
    throw failure(shown, "create", EEXIST);
}

// The new file gets the permissions of the one it replaces: a list the user kept private stays
// private. Windows keeps no such bits on the file.
void keep_permissions([[maybe_unused]] std::FILE* file, [[maybe_unused]] const std::filesystem::path& replaced,
    [[maybe_unused]] const std::string& shown)
{
#ifndef _WIN32
    struct stat old {};
    if (stat(replaced.c_str(), &old) == 0 && fchmod(fileno(file), old.st_mode & 0777) != 0)
        throw failure(shown, "chmod", errno);
#endif
}

} // namespace

std::filesystem::path follow_links(const std::filesystem::path& path, const std::string& shown)
{
    std::filesystem::path current = path;
    for (int followed = 0;; ++followed) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error)))
            return current;
        if (followed == most_links)
            throw std::runtime_error(shown + ": too many levels of symbolic links");
        const std::filesystem::path named = std::filesystem::read_symlink(current, error);
        if (error)
            throw std::runtime_error(shown + ": read link: " + error.message());
        current = named.is_absolute() ? named : current.parent_path() / named;
    }
}

void replace_user_file(const std::filesystem::path& file, std::string_view bytes, const std::string& shown)
{
    auto [temporary, handle] = create_beside(file, shown);
    try {
        keep_permissions(handle.get(), file, shown);
        write_and_close(std::move(handle), bytes, shown);
        rename_named(temporary, file, shown);
    } catch (...) {
        handle.reset();
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw;
    }
}

} // namespace atomic_file
