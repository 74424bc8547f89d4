#pragma once

#include <filesystem>

#include "text/quoted_text.h"

// Holds a profile folder for one player: a lock file in it, locked with flock on Linux and
// LockFileEx on Windows, so the system releases it when the process ends however it ends. The
// folder is created when missing, and removed again at release if this lock created it and it
// is still empty.
class profile_lock {
public:
    static constexpr const char* lock_file = "player.lock";

    // The lock cannot be taken because the folder cannot be written: a read-only mount, another
    // user's folder, a backup. Such a profile can still be looked at without the lock.
    class unwritable : public path_error {
    public:
        using path_error::path_error;
    };

    // Throws std::runtime_error at once, with a message that the profile is in use, when another
    // player holds it; and when the folder or the lock file cannot be made, as `unwritable` when
    // the system refuses to write there (no permission, a read-only file system).
    explicit profile_lock(const std::filesystem::path& folder);
    profile_lock(const profile_lock&) = delete;
    profile_lock& operator=(const profile_lock&) = delete;
    ~profile_lock();

private:
    std::filesystem::path m_folder;
    bool m_created_folder = false;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_descriptor = -1;
#endif
};
