#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The arguments of tunetrail-player: [--profile DIR] [--module PATH] [--repair] [--read-only] [SCRIPT].
struct command_line {
    static constexpr const char* usage =
        "usage: tunetrail-player [--profile DIR] [--module PATH] [--repair] [--read-only] [SCRIPT]";

    std::optional<std::filesystem::path> profile_folder;
    std::optional<std::filesystem::path> module_path;
    // Standard input when absent (or given as "-").
    std::optional<std::filesystem::path> script;
    bool help = false;
    // Run on a damaged profile with what can be read, keeping the damaged files aside.
    bool repair = false;
    // Look at the profile without the lock and without changing it: also one another player
    // holds.
    bool read_only = false;

    // Parses the UTF-8 arguments after the program's name. An unknown option, an option without
    // its value or a second script sets `error` and gives nullopt.
    static std::optional<command_line> parse(const std::vector<std::string>& args, std::string& error);

    // $XDG_CONFIG_HOME/tunetrail-player or ~/.config/tunetrail-player; on Windows
    // %APPDATA%\tunetrail-player. Throws std::runtime_error when the environment names no home.
    static std::filesystem::path default_profile_folder();
    // The module built beside the running program: libtunetrail.so, or tunetrail.dll on Windows.
    static std::filesystem::path default_module_path();
};
