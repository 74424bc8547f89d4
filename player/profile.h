#pragma once

#include <filesystem>
#include <ostream>

#include "profile_contents.h"

// The player's profile folder: library.tsv (one track a line: id, length, TAG=VALUE fields),
// playlists.tsv (one playlist a line: name, then +ID or -ID per item, + when selected) and
// config.bin. Text fields escape backslash, tab, line feed and carriage return with a backslash.
class profile {
public:
    static constexpr const char* library_file = "library.tsv";
    static constexpr const char* playlists_file = "playlists.tsv";
    static constexpr const char* config_file = "config.bin";

    explicit profile(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    const std::filesystem::path& folder() const noexcept { return m_folder; }

    // Reads the three files; a missing file or folder reads as empty. A damaged line is reported
    // on `err` as "FILE:LINE: message" and skipped. Throws std::runtime_error when a file exists
    // but cannot be read.
    profile_contents load(std::ostream& err) const;

    // Creates the folder when needed and replaces each file atomically, so an interrupted save
    // leaves every file as it was before or as it is now. Throws std::runtime_error.
    void save(const profile_contents& contents) const;

private:
    std::filesystem::path m_folder;
};
