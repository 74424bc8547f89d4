#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <cstdint>
#include <string_view>
#include <vector>

#include "profile/atomic_file.h"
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
// Each text file begins with its mark, a line "=tunetrail-profile<TAB>form=F<TAB>save=S<TAB>length=L":
// the profile's form, the number of the save that wrote the file and the length of what follows
// that line (the line may be padded with spaces before its end, so that a writer can put it in
// place after the text). save.marks, kept after a save, gives the form, the last save's number and each
// file's save and whole length (config.bin's bytes stay the module's). A start tells a whole file
// from a cut one by them: in a profile with marks, a file without its mark, or disagreeing with
// it or with save.marks, is damage. An older player takes the mark line for a damaged line. A
// profile without save.marks is one of an older player: read as it was, and written whole with
// marks at its first save.
//
// A save writes the new files of what changed beside the old ones, and save.marks, then a small
// commit record naming them, then renames them into place and removes the record. A save whose
// record exists counts as done and one without it as never begun: reading takes the new files
// of the one and ignores those of the other, and the next start or save first finishes the one
// or discards the other. So whenever a save is cut off, the next read finds the whole old or the
// whole new profile, and reading alone (load) changes nothing in the folder. One process at a
// time: hold a profile_lock around every use but a load.
namespace profile_text {
class id_set;
}

class profile {
public:
    static constexpr const char* library_file = "library.tsv";
    static constexpr const char* playlists_file = "playlists.tsv";
    static constexpr const char* config_file = "config.bin";
    static constexpr const char* devices_file = "devices.tsv";
    static constexpr const char* commit_file = "save.commit";
    static constexpr const char* marks_file = "save.marks";
    // The form this player writes and the newest it reads: 2 since the files carry marks.
    static constexpr std::uint64_t form = 2;

    // A profile of a newer form than this player knows: it reads nothing, changes nothing and
    // repairs nothing.
    class newer_form : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Some of the four files, for a save of what changed.
    struct file_set {
        bool library = false;
        bool playlists = false;
        bool config = false;
        bool devices = false;
        static constexpr file_set every() { return {true, true, true, true}; }
        bool any() const noexcept { return library || playlists || config || devices; }
        friend bool operator==(const file_set&, const file_set&) = default;
    };

    // The points of a save, in order; a save cut off after one of them leaves the profile whole.
    enum class save_step {
        wrote_library,
        wrote_playlists,
        wrote_config,
        wrote_devices,
        wrote_marks,
        committed,
        renamed_library,
        renamed_playlists,
        renamed_config,
        renamed_devices,
        renamed_marks,
        finished,
    };
    static constexpr save_step save_steps[] = {save_step::wrote_library, save_step::wrote_playlists,
        save_step::wrote_config, save_step::wrote_devices, save_step::wrote_marks, save_step::committed,
        save_step::renamed_library, save_step::renamed_playlists, save_step::renamed_config, save_step::renamed_devices,
        save_step::renamed_marks, save_step::finished};
    // Called after each step; a test that throws from it sees what a crash there would leave.
    using save_observer = std::function<void(save_step)>;

    enum class damage_policy { refuse, repair };

    explicit profile(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    const std::filesystem::path& folder() const noexcept { return m_folder; }

    // Reads the four files as the last save that committed left them; a missing file or folder
    // reads as empty (in a profile with marks, a missing file that the last save wrote is damage).
    // What cannot be read goes to `damage` and is left out: a damaged line, an item that names a
    // track the library does not hold, a file whose mark says it was cut. Throws newer_form for a
    // profile of a newer form, std::runtime_error when a file exists but cannot be read. Reads
    // only: a reader without the lock may load, then check that nothing changed meanwhile.
    profile_contents load(profile_damage& damage) const;

    // Loads for a session. A damaged profile is reported on `err`; with `refuse` nothing in the
    // folder changes and std::runtime_error is thrown, with `repair` each damaged file is kept
    // under a name of its own (see keep_damaged), what could be read is saved and returned. A
    // save that a crash left committed is finished. A newer form is refused (newer_form), with
    // either policy.
    profile_contents open(damage_policy policy, std::ostream& err) const;

    // The files a save of the `changed` ones writes: every file in a profile that holds any file
    // but no marks yet (its first save by this player), else the changed ones.
    file_set to_write(file_set changed) const;

    // Copies each damaged file to NAME.damaged-N, N the lowest number not in use, so that no
    // later repair overwrites it. Returns the copies' paths.
    std::vector<std::filesystem::path> keep_damaged(const profile_damage& damage) const;

    // Creates the folder when needed, settles a save that was cut off, and replaces the files
    // of `which` as one (all four in a profile without marks): the other parts of `contents`
    // are not read, and their files keep their bytes and marks. A save that fails before its
    // commit record is in place leaves no new file. Throws std::runtime_error, or whatever
    // `observer` throws.
    void save(const profile_contents& contents, file_set which, const save_observer& observer = {}) const;
    void save(const profile_contents& contents, const save_observer& observer = {}) const
    {
        save(contents, file_set::every(), observer);
    }

    // The text files' forms, on their own for tests and fuzzers. The readers keep what they
    // can read, as load() does.
    static std::vector<profile_contents::track> read_library(std::string_view text, profile_damage& damage);
    static std::vector<profile_contents::playlist> read_playlists(
        std::string_view text, const std::vector<profile_contents::track>& tracks, profile_damage& damage);
    // The same, the library's ids left in `ids` (each with its track's place) for the playlists'
    // read to look items up in, instead of a second set built of the same ids.
    static std::vector<profile_contents::track> read_library_with_ids(
        std::string_view text, profile_damage& damage, profile_text::id_set& ids);
    static std::vector<profile_contents::playlist> read_playlists(
        std::string_view text, const profile_text::id_set& known, profile_damage& damage);
    // config.bin's records as the module reads them. Bytes after the last whole record (a file
    // cut short, a length past its end) go to `damage` and are left out.
    static std::vector<std::uint8_t> read_config(std::string_view bytes, profile_damage& damage);
    static std::vector<profile_contents::device_mark> read_devices(std::string_view text, profile_damage& damage);
    static std::string library_text(const std::vector<profile_contents::track>& tracks);
    // The same text's length, and the text handed to `out` in pieces, so that a save writes it
    // without holding it whole.
    static std::size_t library_text_size(const std::vector<profile_contents::track>& tracks);
    static void write_library_text(const std::vector<profile_contents::track>& tracks, atomic_file::staged_writer& out);
    static std::string devices_text(const std::vector<profile_contents::device_mark>& devices);
    static std::string playlists_text(const std::vector<profile_contents::playlist>& playlists);

    // What a file's mark and save.marks say: the save that wrote it and its length.
    struct file_mark {
        std::uint64_t save = 0;
        std::uint64_t length = 0;
        friend bool operator==(const file_mark&, const file_mark&) = default;
    };
    // save.marks: the last save's number and each file's mark, in the order of profile_files.
    struct marks {
        std::uint64_t save = 0;
        std::optional<file_mark> files[4];
    };

private:
    // Where the last save stands: the files its commit record names, none when it has none
    // (it never committed, or finished).
    struct save_state {
        std::vector<std::string> committed;
        bool names(std::string_view file) const;
    };
    // Throws when the commit record is not one, newer_form when it is a newer player's.
    save_state last_save() const;
    // Where `file` is read from: the new one waiting beside it when the save is committed.
    std::filesystem::path current_path(const char* file, const save_state& last) const;
    void finish_or_discard_save() const;
    // save.marks as the last save left it: nullopt for none, or (with `damage`) for one that
    // cannot be read. Throws newer_form.
    std::optional<marks> read_marks(const save_state& last, profile_damage* damage) const;
    // A file of the profile's own, read as atomic_file::read does with links refused; what
    // stands in its place stops the start with a message that says what to do.
    static std::optional<std::string> read_own(const std::filesystem::path& path);

    std::filesystem::path m_folder;
};
