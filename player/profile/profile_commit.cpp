#include "profile/profile.h"

#include <iterator>
#include <optional>
#include <stdexcept>

#include "profile/atomic_file.h"
#include "text/utf8_path.h"

namespace {

// The commit record names the files a save renames into place, so that start-up finishes
// exactly what the save began.
const std::string commit_record = std::string("tunetrail-player save\n") + profile::library_file + '\n'
    + profile::playlists_file + '\n' + profile::config_file + '\n' + profile::devices_file + '\n';

// A player from before devices.tsv committed its saves with the first three names only; such a
// save, cut off, is finished all the same.
const std::string three_file_commit_record = std::string("tunetrail-player save\n") + profile::library_file + '\n'
    + profile::playlists_file + '\n' + profile::config_file + '\n';

constexpr const char* profile_files[] = {
    profile::library_file, profile::playlists_file, profile::config_file, profile::devices_file};
constexpr std::size_t profile_file_count = std::size(profile_files);

} // namespace

std::optional<std::string> profile::read_own(const std::filesystem::path& path)
{
    try {
        return atomic_file::read(path, atomic_file::links::refused);
    } catch (const atomic_file::not_a_file& odd) {
        throw path_error(odd.path(),
            odd.what_is_there()
                + " where the profile keeps a file, so the player stops here and changes nothing. The profile "
                  "folder holds its files themselves (the folder itself may be a link): put the file itself "
                  "in its place");
    }
}

profile::save_state profile::last_save() const
{
    const std::optional<std::string> record = read_own(m_folder / commit_file);
    if (record && *record != commit_record && *record != three_file_commit_record)
        throw path_error(path_to_utf8(m_folder / commit_file), "not a save's commit record; move it away to go on");
    return record ? save_state::committed : save_state::not_committed;
}

std::filesystem::path profile::current_path(const char* file, save_state last) const
{
    // A committed save's new files are whole; those not renamed yet wait beside the old ones.
    const std::filesystem::path target = m_folder / file;
    const std::filesystem::path staged = atomic_file::temporary_for(target);
    return last == save_state::committed && atomic_file::entry_exists(staged) ? staged : target;
}

void profile::finish_or_discard_save() const
{
    if (last_save() != save_state::committed) {
        // Cut off before its commit: the old files are the profile, the new ones are dropped.
        std::error_code ignored;
        for (const char* file : profile_files)
            std::filesystem::remove(atomic_file::temporary_for(m_folder / file), ignored);
        std::filesystem::remove(atomic_file::temporary_for(m_folder / commit_file), ignored);
        return;
    }
    for (const char* file : profile_files) {
        const std::filesystem::path staged = current_path(file, save_state::committed);
        if (staged != m_folder / file)
            atomic_file::rename_over(staged, m_folder / file);
    }
    atomic_file::remove_durably(m_folder / commit_file);
}

profile_contents profile::load(profile_damage& damage) const
{
    const save_state saved = last_save();
    profile_contents contents;
    if (const auto text = read_own(current_path(library_file, saved)))
        contents.tracks = read_library(*text, damage);
    if (const auto text = read_own(current_path(playlists_file, saved)))
        contents.playlists = read_playlists(*text, contents.tracks, damage);
    if (const auto bytes = read_own(current_path(config_file, saved)))
        contents.config = read_config(*bytes, damage);
    if (const auto text = read_own(current_path(devices_file, saved)))
        contents.devices = read_devices(*text, damage);
    return contents;
}

void profile::save(const profile_contents& contents, const save_observer& observer) const
{
    atomic_file::create_folders(m_folder);
    // A save cut off earlier is settled first: new files written beside the old ones must never
    // meet the commit record of another save.
    finish_or_discard_save();
    const auto step = [&](save_step done) {
        if (observer)
            observer(done);
    };
    const std::string texts[] = {library_text(contents.tracks), playlists_text(contents.playlists),
        std::string(contents.config.begin(), contents.config.end()), devices_text(contents.devices)};
    constexpr save_step written[] = {
        save_step::wrote_library, save_step::wrote_playlists, save_step::wrote_config, save_step::wrote_devices};
    constexpr save_step renamed[] = {save_step::renamed_library, save_step::renamed_playlists,
        save_step::renamed_config, save_step::renamed_devices};
    static_assert(std::size(texts) == profile_file_count && std::size(written) == profile_file_count
        && std::size(renamed) == profile_file_count);
    // A failure before the commit record leaves new files that the next load ignores; after it,
    // new files that the next load reads. The next save settles either.
    for (std::size_t i = 0; i < profile_file_count; ++i) {
        try {
            atomic_file::write_durably(atomic_file::temporary_for(m_folder / profile_files[i]), texts[i]);
        } catch (const std::exception&) {
            // Not committed, so nothing would read them: a failed save leaves nothing of its own.
            std::error_code ignored;
            for (std::size_t written_before = 0; written_before < i; ++written_before)
                std::filesystem::remove(atomic_file::temporary_for(m_folder / profile_files[written_before]), ignored);
            throw;
        }
        step(written[i]);
    }
    atomic_file::replace(m_folder / commit_file, commit_record);
    step(save_step::committed);
    for (std::size_t i = 0; i < profile_file_count; ++i) {
        atomic_file::rename_over(atomic_file::temporary_for(m_folder / profile_files[i]), m_folder / profile_files[i]);
        step(renamed[i]);
    }
    // Gone for good before another save can leave new files that it would seem to commit.
    atomic_file::remove_durably(m_folder / commit_file);
    step(save_step::finished);
}
