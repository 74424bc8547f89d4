#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <cstdint>
#include <string_view>
#include <vector>

#include "profile/profile_contents.h"
#include "profile/profile_damage.h"

// The player's profile folder: library.tsv (one track a line: id, length, then for a scanned
// track its file's =size=, =mtime= and =ctime= (nanoseconds) and the =rules= it was read under,
// =gone for one whose file a scan no longer found, then TAG=VALUE fields),
// playlists.tsv (one playlist a line: name, then +ID or -ID per item, + when selected) and
// config.bin, and devices.tsv (one iPod a line: its identity, then the time up to which its plays
// were delivered). Text fields escape backslash, tab, line feed and carriage return with a backslash,
// and every other control byte as \xNN: a raw control byte in a field is damage.
//
// A save writes the four new files beside the old ones, then a small commit record, then
// renames them into place and removes the record. A save whose record exists counts as done and
// one without it as never begun: reading takes the new files of the one and ignores those of the
// other, and the next save first finishes the one or discards the other. So whenever a save is
// cut off, the next read finds the whole old or the whole new profile, and reading alone changes
// nothing in the folder. One process at a time: hold a profile_lock around every use.
class profile {
public:
    static constexpr const char* library_file = "library.tsv";
    static constexpr const char* playlists_file = "playlists.tsv";
    static constexpr const char* config_file = "config.bin";
    static constexpr const char* devices_file = "devices.tsv";
    static constexpr const char* commit_file = "save.commit";

    // The points of a save, in order; a save cut off after one of them leaves the profile whole.
    enum class save_step {
        wrote_library,
        wrote_playlists,
        wrote_config,
        wrote_devices,
        committed,
        renamed_library,
        renamed_playlists,
        renamed_config,
        renamed_devices,
        finished,
    };
    static constexpr save_step save_steps[] = {save_step::wrote_library, save_step::wrote_playlists,
        save_step::wrote_config, save_step::wrote_devices, save_step::committed, save_step::renamed_library,
        save_step::renamed_playlists, save_step::renamed_config, save_step::renamed_devices, save_step::finished};
    // Called after each step; a test that throws from it sees what a crash there would leave.
    using save_observer = std::function<void(save_step)>;

    enum class damage_policy { refuse, repair };

    explicit profile(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    const std::filesystem::path& folder() const noexcept { return m_folder; }

    // Reads the four files as the last save that committed left them; a missing file or folder
    // reads as empty. What cannot be read goes to `damage` and is left out: a damaged
    // line, an item that names a track the library does not hold. Throws std::runtime_error when
    // a file exists but cannot be read.
    profile_contents load(profile_damage& damage) const;

    // Loads for a session. A damaged profile is reported on `err`; with `refuse` nothing in the
    // folder changes and std::runtime_error is thrown, with `repair` each damaged file is kept
    // under a name of its own (see keep_damaged), what could be read is saved and returned.
    profile_contents open(damage_policy policy, std::ostream& err) const;

    // Copies each damaged file to NAME.damaged-N, N the lowest number not in use, so that no
    // later repair overwrites it. Returns the copies' paths.
    std::vector<std::filesystem::path> keep_damaged(const profile_damage& damage) const;

    // Creates the folder when needed, settles a save that was cut off, and replaces the four
    // files as one. Throws std::runtime_error, or whatever `observer` throws.
    void save(const profile_contents& contents, const save_observer& observer = {}) const;

    // The text files' forms, on their own for tests and fuzzers. The readers keep what they
    // can read, as load() does.
    static std::vector<profile_contents::track> read_library(std::string_view text, profile_damage& damage);
    static std::vector<profile_contents::playlist> read_playlists(
        std::string_view text, const std::vector<profile_contents::track>& tracks, profile_damage& damage);
    // config.bin's records as the module reads them. Bytes after the last whole record (a file
    // cut short, a length past its end) go to `damage` and are left out.
    static std::vector<std::uint8_t> read_config(std::string_view bytes, profile_damage& damage);
    static std::vector<profile_contents::device_mark> read_devices(std::string_view text, profile_damage& damage);
    static std::string library_text(const std::vector<profile_contents::track>& tracks);
    static std::string devices_text(const std::vector<profile_contents::device_mark>& devices);
    static std::string playlists_text(const std::vector<profile_contents::playlist>& playlists);

private:
    // Where the last save stands: committed when it wrote its commit record and has not finished.
    enum class save_state { not_committed, committed };
    // Throws when the commit record is not one.
    save_state last_save() const;
    // Where `file` is read from: the new one waiting beside it when the save is committed.
    std::filesystem::path current_path(const char* file, save_state last) const;
    void finish_or_discard_save() const;
    // A file of the profile's own, read as atomic_file::read does with links refused; what
    // stands in its place stops the start with a message that says what to do.
    static std::optional<std::string> read_own(const std::filesystem::path& path);

    std::filesystem::path m_folder;
};
