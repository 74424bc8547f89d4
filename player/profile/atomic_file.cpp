#include "profile/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "text/utf8_path.h"
#include "text/windows_error.h"

namespace atomic_file {

namespace {

struct file_closer {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

std::runtime_error failure(const std::filesystem::path& path, const char* step, int error)
{
    return std::runtime_error(path_to_utf8(path) + ": " + step + ": " + std::strerror(error));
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

void write_durably(const std::filesystem::path& path, std::string_view bytes)
{
    file_handle file = open_file(path, file_mode::write);
    if (!file)
        throw failure(path, "create", errno);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        throw failure(path, "write", errno);
    if (std::fflush(file.get()) != 0)
        throw failure(path, "write", errno);
    if (!flush_to_disk(file.get()))
        throw failure(path, "flush", errno);
    if (std::fclose(file.release()) != 0)
        throw failure(path, "close", errno);
}

void rename_over(const std::filesystem::path& from, const std::filesystem::path& to)
{
#ifdef _WIN32
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw std::runtime_error(path_to_utf8(to) + ": rename: " + windows_error::last());
#else
    if (std::rename(from.c_str(), to.c_str()) != 0)
        throw failure(to, "rename", errno);
    flush_folder_of(to);
#endif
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

} // namespace atomic_file
