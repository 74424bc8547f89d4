#pragma once

// The built tunetrail-player started as a child process, for the tests that run the program
// itself (POSIX only).
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace player_child {

// Starts `args` (the program first) with the environment `environment` (the test's own when
// empty). In the child, `attach` sets up its standard streams and the like before the program
// runs; the child exits with 120 when it returns false, and with 121 when the program cannot
// be run.
inline pid_t start(
    std::vector<std::string> args, const std::function<bool()>& attach, std::vector<std::string> environment = {})
{
    const auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> list;
        for (std::string& text : strings)
            list.push_back(text.data());
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(environment);
    const pid_t child = fork();
    if (child == 0) {
        if (!attach())
            _exit(120);
        execve(argv[0], argv.data(), environment.empty() ? environ : envp.data());
        _exit(121);
    }
    return child;
}

// The child's wait status, once it has ended.
inline int wait_status(pid_t child)
{
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return status;
}

// The user that tests run the player as when they need permissions to hold: root ignores them.
inline constexpr uid_t nobody = 65534;

// In a child about to run the player: becomes user nobody, the player's shared libraries found
// in `programs` (see copy_for_nobody). False when the system refuses.
inline bool become_nobody(const std::filesystem::path& programs)
{
    return setenv("LD_LIBRARY_PATH", programs.c_str(), 1) == 0 && setgroups(0, nullptr) == 0 && setgid(nobody) == 0
        && setuid(nobody) == 0;
}

// The built player at `player` and what it loads or starts beside it (the module, the shared
// libraries, the reader programs), copied into `folder` for user nobody, who may not enter the
// build tree (a clone in /root, or in a folder of mode 0700). Returns the copy of the player;
// empty, with `why` set, when nobody cannot run that copy either (`folder` under a temporary
// folder only its owner may enter).
inline std::filesystem::path copy_for_nobody(
    const std::filesystem::path& player, const std::filesystem::path& folder, std::string& why)
{
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(player.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && (name.starts_with("tunetrail-") || name.ends_with(".so")))
            fs::copy_file(entry.path(), folder / name, fs::copy_options::overwrite_existing);
    }
    fs::permissions(folder, fs::perms::all);
    const fs::path copy = folder / player.filename();
    const pid_t child = fork();
    if (child == 0)
        _exit(become_nobody(folder) && access(copy.c_str(), X_OK) == 0 ? 0 : 1);
    const int status = wait_status(child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return copy;
    why = "user nobody cannot run programs under " + folder.string()
        + " (the temporary folder, TMPDIR, must be one every user may enter)";
    return {};
}

} // namespace player_child
