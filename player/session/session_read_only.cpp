// A profile opened read-only: which commands may run on it, and how it is read without the lock.
#include "session/session.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "profile/atomic_file.h"
#include "text/quoted_text.h"
#include "text/utf8_path.h"

namespace {

// What a file is at a moment, as far as a save can change it: whether it is there, which file
// it is, its size and its modification time.
struct file_state {
    bool exists = false;
    std::uint64_t volume = 0;
    std::uint64_t identity = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    bool operator==(const file_state&) const = default;
};

file_state state_of(const std::filesystem::path& path)
{
    file_state state;
#ifdef _WIN32
    const HANDLE opened =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return state;
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(opened, &information)) {
        state.exists = true;
        state.volume = information.dwVolumeSerialNumber;
        state.identity = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
        state.size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
        state.modified = static_cast<std::int64_t>((std::uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32)
            | information.ftLastWriteTime.dwLowDateTime);
    }
    CloseHandle(opened);
#else
    struct stat there {};
    if (lstat(path.c_str(), &there) != 0)
        return state;
    state.exists = true;
    state.volume = static_cast<std::uint64_t>(there.st_dev);
    state.identity = static_cast<std::uint64_t>(there.st_ino);
    state.size = static_cast<std::uint64_t>(there.st_size);
    state.modified = static_cast<std::int64_t>(there.st_mtim.tv_sec) * 1'000'000'000 + there.st_mtim.tv_nsec;
#endif
    return state;
}

// Every file a save writes, renames or removes: the four, their marks, the new ones staged beside
// them, and the commit record.
std::vector<file_state> states_in(const std::filesystem::path& folder)
{
    std::vector<file_state> states;
    for (const char* name : {profile::library_file, profile::playlists_file, profile::config_file,
             profile::devices_file, profile::marks_file, profile::commit_file}) {
        states.push_back(state_of(folder / name));
        states.push_back(state_of(atomic_file::temporary_for(folder / name)));
    }
    return states;
}

// Reads the profile is given before another player's save counts as in the way.
constexpr int reads = 5;

} // namespace

bool session::changes_profile(const arguments& tokens)
{
    const std::string& command = tokens.front();
    const std::string sub = tokens.size() > 1 ? tokens[1] : std::string();
    // Looks only; a command not named here (a new one too) counts as a change.
    if (command == "components" || command == "echo" || command == "export" || command == "fault" || command == "help"
        || command == "pending" || command == "playlists" || command == "quit" || command == "settings"
        || command == "show" || command == "wait")
        return false;
    if (command == "library")
        return sub == "scan" || sub == "drop-gone";
    if (command == "device")
        return sub != "list" && sub != "waiting";
    if (command == "prefs")
        return !(sub == "open" || sub == "state" || sub == "show" || sub == "close");
    return true;
}

profile_contents session::read_unlocked()
{
    const std::filesystem::path& folder = m_profile.folder();
    for (int read = 0; read < reads; ++read) {
        if (read != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * read));
        // Without the lock a save may run meanwhile: a read counts only when no file it may
        // touch changed while it ran, so that no half-done save is ever taken for the profile.
        const std::vector<file_state> before = states_in(folder);
        profile_damage damage;
        std::optional<profile_contents> contents;
        std::exception_ptr failure;
        try {
            contents = m_profile.load(damage);
        } catch (...) {
            failure = std::current_exception();
        }
        if (states_in(folder) != before)
            continue;
        if (failure)
            std::rethrow_exception(failure);
        if (!damage.empty()) {
            damage.report(m_err);
            throw path_error(path_to_utf8(folder),
                "the profile could not be read completely and was left as it is; a profile opened read-only is "
                "never repaired");
        }
        return std::move(*contents);
    }
    throw path_error(path_to_utf8(folder),
        "another player is saving the profile: it changed while it was read, " + std::to_string(reads)
            + " times; try again once that player has saved");
}
