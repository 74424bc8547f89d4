#include "profile/profile.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "profile/atomic_file.h"
#include "profile/profile_marks.h"
#include "profile/profile_text.h"
#include "text/utf8_path.h"

namespace {

// The commit record names the files a save renames into place, so that start-up finishes
// exactly what the save began. This player's record says its form on its first line.
const std::string commit_start = "tunetrail-player save";
const std::string commit_form_start = commit_start + ' ';

// Older players' records: the four files, or before devices.tsv the first three.
const std::string four_file_commit_record = commit_start + '\n' + profile::library_file + '\n' + profile::playlists_file
    + '\n' + profile::config_file + '\n' + profile::devices_file + '\n';
const std::string three_file_commit_record =
    commit_start + '\n' + profile::library_file + '\n' + profile::playlists_file + '\n' + profile::config_file + '\n';

constexpr const char* profile_files[] = {
    profile::library_file, profile::playlists_file, profile::config_file, profile::devices_file};
constexpr std::size_t profile_file_count = std::size(profile_files);
// What a save may stage: the four files and save.marks.
constexpr const char* staged_files[] = {
    profile::library_file, profile::playlists_file, profile::config_file, profile::devices_file, profile::marks_file};

bool in_set(const profile::file_set& set, std::size_t file)
{
    const bool in[] = {set.library, set.playlists, set.config, set.devices};
    return in[file];
}

std::string newer_message(const std::filesystem::path& path, std::uint64_t found)
{
    return path_to_utf8(path) + ": written by a newer player (profile form " + std::to_string(found)
        + ", this player reads up to form " + std::to_string(profile::form)
        + "); nothing was read or changed, and there is nothing to repair: run the newer player";
}

// The names of a commit record of this player's form, or nullopt.
std::optional<std::vector<std::string>> committed_names(const std::string& record)
{
    if (!record.starts_with(commit_form_start + std::to_string(profile::form) + '\n') || record.back() != '\n')
        return std::nullopt;
    std::vector<std::string> names;
    std::size_t start = record.find('\n') + 1;
    while (start < record.size()) {
        const std::size_t end = record.find('\n', start);
        std::string name = record.substr(start, end - start);
        const auto known = std::find_if(
            std::begin(staged_files), std::end(staged_files), [&](const char* file) { return name == file; });
        if (known == std::end(staged_files) || std::find(names.begin(), names.end(), name) != names.end())
            return std::nullopt;
        names.push_back(std::move(name));
        start = end + 1;
    }
    return names;
}

} // namespace

bool profile::save_state::names(std::string_view file) const
{
    return std::find(committed.begin(), committed.end(), file) != committed.end();
}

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
    const std::filesystem::path path = m_folder / commit_file;
    const std::optional<std::string> record = read_own(path);
    if (!record)
        return {};
    if (*record == four_file_commit_record || *record == three_file_commit_record) {
        save_state older;
        for (const char* file : profile_files) {
            if (*record == four_file_commit_record || file != std::string_view(devices_file))
                older.committed.emplace_back(file);
        }
        return older;
    }
    if (std::optional<std::vector<std::string>> names = committed_names(*record))
        return {std::move(*names)};
    // "tunetrail-player save F" of a form past this player's.
    if (record->starts_with(commit_form_start)) {
        const std::string form_text =
            record->substr(commit_form_start.size(), record->find('\n') - commit_form_start.size());
        if (!form_text.empty() && form_text.size() < 19
            && form_text.find_first_not_of("0123456789") == std::string::npos && std::stoull(form_text) > profile::form)
            throw newer_form(newer_message(path, std::stoull(form_text)));
    }
    throw path_error(path_to_utf8(path), "not a save's commit record; move it away to go on");
}

std::filesystem::path profile::current_path(const char* file, const save_state& last) const
{
    // A committed save's new files are whole; those not renamed yet wait beside the old ones.
    const std::filesystem::path target = m_folder / file;
    const std::filesystem::path staged = atomic_file::temporary_for(target);
    return last.names(file) && atomic_file::entry_exists(staged) ? staged : target;
}

void profile::finish_or_discard_save() const
{
    const save_state last = last_save();
    if (last.committed.empty()) {
        // Cut off before its commit: the old files are the profile, the new ones are dropped.
        // Only what is there is removed, so that a start with nothing to settle writes nothing.
        std::error_code ignored;
        for (const char* file : staged_files) {
            if (const auto staged = atomic_file::temporary_for(m_folder / file); atomic_file::entry_exists(staged))
                std::filesystem::remove(staged, ignored);
        }
        if (const auto staged = atomic_file::temporary_for(m_folder / commit_file); atomic_file::entry_exists(staged))
            std::filesystem::remove(staged, ignored);
        return;
    }
    for (const std::string& file : last.committed) {
        const std::filesystem::path staged = current_path(file.c_str(), last);
        if (staged != m_folder / file)
            atomic_file::rename_over(staged, m_folder / file);
    }
    atomic_file::remove_durably(m_folder / commit_file);
}

std::optional<profile::marks> profile::read_marks(const save_state& last, profile_damage* damage) const
{
    const std::filesystem::path path = current_path(marks_file, last);
    const std::optional<std::string> bytes = read_own(path);
    if (!bytes)
        return std::nullopt;
    std::uint64_t found_form = 0;
    std::optional<marks> read = profile_marks::read_marks(*bytes, found_form);
    if (found_form > profile::form)
        throw newer_form(newer_message(m_folder / marks_file, found_form));
    if (!read && damage)
        damage->add(marks_file, 0, "not a record of the profile's files");
    return read;
}

namespace {

// Checks a text file against its mark and save.marks: damage for a file that is not whole.
// Without marks a file is an older player's, read as it is.
void check_text(std::string_view bytes, const char* file, const std::optional<profile::file_mark>& recorded,
    bool marked_profile, profile_damage& damage)
{
    profile_marks::text_mark found;
    switch (profile_marks::read_mark(bytes, found)) {
    case profile_marks::mark_found::none:
        if (marked_profile)
            damage.add_not_whole(file, profile_damage::not_whole::not_the_last,
                "no mark in its first line, so it cannot be told whole: the last save wrote one");
        return;
    case profile_marks::mark_found::bad:
        damage.add_not_whole(file, profile_damage::not_whole::not_the_last, "a damaged mark in its first line");
        return;
    case profile_marks::mark_found::read:
        break;
    }
    if (found.body.size() < found.mark.length) {
        damage.add_not_whole(file, profile_damage::not_whole::cut,
            "cut short: " + std::to_string(found.body.size()) + " bytes after its mark, which says "
                + std::to_string(found.mark.length));
    } else if (found.body.size() > found.mark.length) {
        damage.add_not_whole(file, profile_damage::not_whole::not_the_last,
            std::to_string(found.body.size()) + " bytes after its mark, which says "
                + std::to_string(found.mark.length));
    } else if (marked_profile && (!recorded || recorded->save != found.mark.save || recorded->length != bytes.size())) {
        damage.add_not_whole(file, profile_damage::not_whole::not_the_last,
            "written by save " + std::to_string(found.mark.save) + ", but the last save's record ("
                + profile::marks_file + ") "
                + (recorded ? "says save " + std::to_string(recorded->save) + " wrote it" : "does not name it"));
    }
}

} // namespace

profile_contents profile::load(profile_damage& damage) const
{
    const save_state saved = last_save();
    const std::optional<marks> marked = read_marks(saved, &damage);
    // A damaged save.marks still says the profile is one with marks.
    const bool marked_profile = marked || damage.has(marks_file);
    std::optional<std::string> read[profile_file_count];
    for (std::size_t i = 0; i < profile_file_count; ++i) {
        read[i] = read_own(current_path(profile_files[i], saved));
        const std::optional<file_mark> recorded = marked ? marked->files[i] : std::nullopt;
        if (!read[i]) {
            if (recorded)
                damage.add_not_whole(profile_files[i], profile_damage::not_whole::not_the_last,
                    "missing, though the last save wrote it");
            continue;
        }
        if (i != 2) {
            // A newer form's file is refused whole before anything of it is taken.
            profile_marks::text_mark found;
            if (profile_marks::read_mark(*read[i], found) == profile_marks::mark_found::read && found.form > form)
                throw newer_form(newer_message(m_folder / profile_files[i], found.form));
        }
    }
    for (std::size_t i = 0; i < profile_file_count; ++i) {
        if (!read[i])
            continue;
        const std::optional<file_mark> recorded = marked ? marked->files[i] : std::nullopt;
        if (i == 2) {
            if (marked && recorded && recorded->length != read[i]->size())
                damage.add(config_file, 0,
                    (read[i]->size() < recorded->length ? "cut short: " : "") + std::to_string(read[i]->size())
                        + " bytes, where the last save wrote " + std::to_string(recorded->length));
        } else {
            check_text(*read[i], profile_files[i], recorded, marked_profile, damage);
        }
    }
    profile_contents contents;
    profile_text::id_set ids(0);
    if (read[0])
        contents.tracks = read_library_with_ids(*read[0], damage, ids);
    if (read[1])
        contents.playlists = read_playlists(*read[1], ids, damage);
    if (read[2])
        contents.config = read_config(*read[2], damage);
    if (read[3])
        contents.devices = read_devices(*read[3], damage);
    return contents;
}

profile::file_set profile::to_write(file_set changed) const
{
    if (!changed.any())
        return changed;
    // No marks yet: the first save of this player writes every file once, with its mark. A
    // profile that lacks a file is written whole too, so that every file is there after a save.
    bool whole = !atomic_file::entry_exists(m_folder / marks_file);
    for (const char* file : profile_files)
        whole = whole || !atomic_file::entry_exists(m_folder / file);
    return whole ? file_set::every() : changed;
}

void profile::save(const profile_contents& contents, file_set which, const save_observer& observer) const
{
    atomic_file::create_folders(m_folder);
    // A save cut off earlier is settled first: new files written beside the old ones must never
    // meet the commit record of another save.
    finish_or_discard_save();
    const std::optional<marks> before = read_marks({}, nullptr);
    // A file without a mark to keep is written anew.
    marks after;
    for (std::size_t i = 0; i < profile_file_count; ++i) {
        if (!before || !before->files[i])
            which = file_set::every();
    }
    if (before)
        after = *before;
    ++after.save;
    const auto step = [&](save_step done) {
        if (observer)
            observer(done);
    };
    constexpr save_step written[] = {
        save_step::wrote_library, save_step::wrote_playlists, save_step::wrote_config, save_step::wrote_devices};
    constexpr save_step renamed[] = {save_step::renamed_library, save_step::renamed_playlists,
        save_step::renamed_config, save_step::renamed_devices};
    static_assert(std::size(written) == profile_file_count && std::size(renamed) == profile_file_count);
    std::vector<std::string> staged;
    // Until the commit record is in place nothing would read the new files: a failure takes
    // them away again. Once it is, they stay for the next start to finish.
    const auto take_staged_away = [&] {
        if (atomic_file::entry_exists(m_folder / commit_file))
            return;
        std::error_code ignored;
        for (const std::string& file : staged)
            std::filesystem::remove(atomic_file::temporary_for(m_folder / file), ignored);
    };
    try {
        for (std::size_t i = 0; i < profile_file_count; ++i) {
            if (!in_set(which, i))
                continue;
            const std::filesystem::path staged_path = atomic_file::temporary_for(m_folder / profile_files[i]);
            staged.emplace_back(profile_files[i]);
            if (i == 0) {
                // The largest text, written as it is made: never held whole. Its mark goes in
                // once its length is known, in the room left for it.
                const std::size_t width = profile_marks::widest_mark_line(after.save);
                atomic_file::staged_writer out(staged_path);
                out.write(std::string(width, ' '));
                write_library_text(contents.tracks, out);
                const std::size_t size = out.written() - width;
                out.write_at_start(profile_marks::mark_line(after.save, size, width));
                after.files[i] = file_mark{after.save, width + size};
                out.finish();
            } else {
                std::string bytes;
                if (i == 1)
                    bytes = playlists_text(contents.playlists);
                else if (i == 2)
                    bytes.assign(contents.config.begin(), contents.config.end());
                else
                    bytes = devices_text(contents.devices);
                const std::string mark = i == 2 ? std::string() : profile_marks::mark_line(after.save, bytes.size());
                after.files[i] = file_mark{after.save, mark.size() + bytes.size()};
                atomic_file::write_durably(staged_path, mark, bytes);
            }
            step(written[i]);
        }
        staged.emplace_back(marks_file);
        atomic_file::write_durably(atomic_file::temporary_for(m_folder / marks_file), profile_marks::marks_text(after));
        step(save_step::wrote_marks);
        std::string record = commit_form_start + std::to_string(profile::form) + '\n';
        for (const std::string& file : staged)
            record += file + '\n';
        atomic_file::replace(m_folder / commit_file, record);
    } catch (const std::exception&) {
        // (What an observer throws stands for a crash, which takes nothing away.)
        take_staged_away();
        throw;
    }
    step(save_step::committed);
    for (std::size_t i = 0; i < profile_file_count; ++i) {
        if (!in_set(which, i))
            continue;
        atomic_file::rename_over(atomic_file::temporary_for(m_folder / profile_files[i]), m_folder / profile_files[i]);
        step(renamed[i]);
    }
    atomic_file::rename_over(atomic_file::temporary_for(m_folder / marks_file), m_folder / marks_file);
    step(save_step::renamed_marks);
    // Gone for good before another save can leave new files that it would seem to commit.
    atomic_file::remove_durably(m_folder / commit_file);
    step(save_step::finished);
}
