// The session's `library scan`: a music folder into the library, kept the way its owner keeps it.
// Files renamed or moved take their tracks with them, files gone leave theirs marked, and every
// file the scan could not take is named with its reason.
#include "session/library_scan.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "host/stricmp_utf8.h"
#include "media/media_scan.h"
#include "media/tag_readers.h"
#include "profile/stored_settings.h"
#include "services/player_host.h"
#include "session/session.h"
#include "session/session_command_support.h"
#include "session/stop_signals.h"
#include "text/quoted_text.h"
#include "text/script_syntax.h"
#include "text/utf8_path.h"

using session_commands::fail;
using session_commands::first_values;
using session_commands::key_fields;

namespace {

// What a track is known by across a rename or a move: its five key fields and its length to the
// millisecond, as the file says them.
struct track_key {
    std::array<std::optional<std::string>, key_fields.size()> values;
    long long milliseconds = 0;

    // A file without any key field says nothing of which song it is.
    bool usable() const
    {
        return std::any_of(values.begin(), values.end(), [](const auto& value) { return value.has_value(); });
    }
    friend auto operator<=>(const track_key&, const track_key&) = default;
};

track_key key_of(const track_tags& tags, double length)
{
    return {first_values(tags, key_fields), std::llround(length * 1000.0)};
}

// Whether a track's file is certainly no file any more. One that the system cannot look at (in a
// folder that cannot be read) is not known to be gone.
bool no_longer_a_file(const std::string& id)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path_from_utf8(id), error);
    return std::filesystem::status_known(status) && !std::filesystem::is_regular_file(status);
}

// A track a scan made, or that a player before the scan's stamps made from a path: its ID is
// an absolute path. A typed `track ID ...` has neither stamp nor such an ID, and is never gone.
bool from_a_scan(const player_track& track)
{
    return track.stamp() || track.id().starts_with('/');
}

bool under(const std::string& id, const std::string& root)
{
    return id.starts_with(root == "/" ? root : root + '/');
}

// Messages on standard error as "PATH: reason", and on a terminal a progress line, rewritten in
// place and cleared before any other text.
class scan_report {
public:
    scan_report(std::ostream& err, bool terminal) : m_err(err), m_terminal(terminal) {}
    ~scan_report() { clear_progress(); }

    void problem(const std::string& path, const std::string& reason)
    {
        clear_progress();
        // File names come from the disk, and a reason may repeat one. Each is cut on its own, so
        // that a path past the system's limit still shows its reason.
        m_err << printable_text(path) << ": " << printable_text(reason) << '\n';
    }

    // While the walk goes on: the audio files found so far.
    void finding(std::size_t found)
    {
        if (due())
            m_err << "\rscanning: " << found << " files found" << std::flush;
    }

    // The first line of the reading is written at once, so that it follows the walk's.
    void progress(std::size_t read, std::size_t found)
    {
        if (std::exchange(m_reading, true) ? due() : show_now())
            m_err << "\rscanning: " << read << " of " << found << " files read" << std::flush;
    }

    // Whether a progress line is to be written now: on a terminal, ten times a second at most.
    bool due()
    {
        const bool soon = std::chrono::steady_clock::now() - m_last_progress < std::chrono::milliseconds(100);
        return !soon && show_now();
    }

    bool show_now()
    {
        if (!m_terminal)
            return false;
        m_last_progress = std::chrono::steady_clock::now();
        m_progress_shown = true;
        return true;
    }

    void clear_progress()
    {
        if (m_progress_shown)
            m_err << "\r\033[K" << std::flush;
        m_progress_shown = false;
    }

private:
    std::ostream& m_err;
    bool m_terminal;
    bool m_progress_shown = false;
    bool m_reading = false;
    std::chrono::steady_clock::time_point m_last_progress{};
};

// What this scan found at one path: the file, the track the library has there (if any), and what
// reading it gave.
struct file_result {
    enum class state { unchanged, read, unreadable, refused };
    const media_scan::found_file* file = nullptr;
    player_track* track = nullptr;
    state what = state::unreadable;
    std::optional<media_scan::scanned_file> scanned;
    std::string reason;
    // The song the file holds now, once read (for a file unchanged, only where a track seeks it).
    track_key key;
};

// Whether `now` is the file an earlier scan stamped, whatever rules it read it under. A stamp
// from before the device and inode were kept matches any.
bool same_file(const std::optional<player_track::file_stamp>& then, const player_track::file_stamp& now)
{
    if (!then)
        return false;
    player_track::file_stamp before = *then;
    if (before.device == 0 && before.inode == 0) {
        before.device = now.device;
        before.inode = now.inode;
    }
    before.rules = now.rules;
    return before == now;
}

std::string extension_of(const std::string& path)
{
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string lower_ascii(std::string text)
{
    for (char& c : text)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

std::string parent_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string name_of(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// How many whole path parts `a` and `b` end with alike ("x/y.flac" in both: 2).
std::size_t common_tail(const std::string& a, const std::string& b)
{
    std::size_t parts = 0;
    std::size_t i = a.size();
    std::size_t j = b.size();
    while (i > 0 && j > 0 && a[i - 1] == b[j - 1]) {
        --i;
        --j;
        if (a[i] == '/')
            ++parts;
    }
    // A part counts whole only where both reached its start.
    if ((i == 0 || a[i - 1] == '/') && (j == 0 || b[j - 1] == '/') && (i != 0 || j != 0))
        ++parts;
    return parts;
}

// `path` without its last `parts` parts.
std::string head_of(const std::string& path, std::size_t parts)
{
    std::string head = path;
    for (std::size_t p = 0; p < parts; ++p)
        head = parent_of(head);
    return head;
}

// One scan's work on the library, in the order run() takes it: the files read, then settled
// (each track with its song, what is new added, what is gone marked), the summary written.
class folder_scan {
public:
    folder_scan(library_manager_impl& library, playlist_manager_impl& playlists,
        const media_scan::folder_contents& contents, scan_report& report, std::ostream& out,
        const std::optional<std::string>& history)
        : m_library(library),
          m_playlists(playlists),
          m_contents(contents),
          m_report(report),
          m_out(out),
          m_history(history)
    {
    }

    // A file the walk found: read unless its size and times are those of its track, read under
    // today's rules, which costs no more than the walk's stat. Its reading begins at once.
    void found(std::size_t index, const media_scan::found_file& file, tag_readers::pool& readers)
    {
        player_track* track = m_library.find(file.path);
        const bool to_read = !track || track->gone() || !track->stamp()
            || track->stamp()->rules != media_scan::rules_version || !same_file(track->stamp(), stamp_of(file));
        m_to_read.push_back(to_read);
        m_tracks_found.push_back(track);
        if (to_read)
            readers.read(index, file.path, file.stamp.size);
    }

    // Takes what was read, in the order found; returns how many of the files found were handed
    // on before a stop (all of them without one).
    std::size_t read(tag_readers::pool& readers, const std::function<bool()>& stop_requested)
    {
        m_results.reserve(m_to_read.size());
        m_seen.reserve(m_to_read.size());
        const auto take = [&](std::size_t index, media_scan::read_outcome& outcome) { this->take(index, outcome); };
        return readers.hand_on(m_to_read.size(), take, [&](std::size_t done) {
            m_report.progress(done, m_to_read.size());
            return !stop_requested();
        });
    }

    // The tracks under `root` a scan made that are not gone, for telling an unmounted drive.
    std::size_t held_under(const std::string& root) const
    {
        std::size_t held = 0;
        for (const player_track* track : m_library.tracks())
            held += under(track->id(), root) && from_a_scan(*track) && !track->gone() ? 1U : 0U;
        return held;
    }

    // A scan that has not seen the whole folder: each file at a track's path is its update,
    // every other file is new, nothing moves and nothing is gone.
    void keep_as_read()
    {
        for (file_result& result : m_results) {
            if (result.track && result.what == file_result::state::read)
                update(*result.track, result);
            else if (result.track && result.what == file_result::state::unchanged)
                keep(*result.track, result);
            else if (!result.track && result.what == file_result::state::read)
                add(result);
        }
    }

    // Gives each track the file that holds its song. A track follows its song (its five key fields
    // and length) to another path when this scan finds it there and nowhere else; a track whose
    // file is no more also follows a file at the same path under a folder renamed or mounted
    // elsewhere, or with its device and inode (a tagger's rename). Otherwise the file at a track's
    // path is its update. One to one or not at all: the history must not follow a guess.
    void settle(const std::string& root)
    {
        find_seekers(root);
        match_by_key();
        match_by_folder();
        match_by_inode();
        drop_claims_on_files_that_stay();
        apply(root);
    }

    void write_summary() const
    {
        m_out << "library scan: " << m_read << " audio files read: " << m_added << " added, " << m_updated
              << " updated, " << m_unchanged << " unchanged; " << m_unreadable << " unreadable, "
              << m_contents.unreachable.size() << " unreachable, " << m_contents.skipped << " skipped, " << m_gone
              << " gone, " << m_moved << " moved";
        if (!m_contents.other_formats.empty()) {
            std::size_t others = 0;
            std::string list;
            for (const auto& [extension, count] : m_contents.other_formats) {
                others += count;
                list += (list.empty() ? "" : ", ") + std::to_string(count) + ' ' + printable_text(extension);
            }
            m_out << "; " << others << " in formats TagLib cannot read (" << list << ")";
        }
        m_out << '\n';
    }

private:
    // A track that may follow its song: one whose file is no more (`own` null), or one whose file
    // now holds another song (`own` that file). `to` is the file it takes, or `joins` the track
    // already at the song's new path.
    struct seeker {
        player_track* track = nullptr;
        track_key key;
        file_result* own = nullptr;
        file_result* to = nullptr;
        player_track* joins = nullptr;
        bool ambiguous = false;
    };

    static player_track::file_stamp stamp_of(const media_scan::found_file& file)
    {
        player_track::file_stamp stamp = file.stamp;
        stamp.rules = media_scan::rules_version;
        return stamp;
    }

    // One file's outcome, in the order of the files found: kept for the settling, which needs
    // every file's song before any track takes one.
    void take(std::size_t index, media_scan::read_outcome& outcome)
    {
        const media_scan::found_file& file = m_contents.files[index];
        m_seen.insert(file.path);
        file_result result;
        result.file = &file;
        result.track = m_tracks_found[index];
        if (!m_to_read[index]) {
            ++m_read;
            result.what = file_result::state::unchanged;
        } else if (!outcome.file) {
            m_report.problem(file.path, outcome.reason);
            ++m_unreadable;
            result.what = outcome.not_audio ? file_result::state::refused : file_result::state::unreadable;
            result.reason = outcome.reason;
        } else {
            ++m_read;
            result.what = file_result::state::read;
            result.key = key_of(track_tags(outcome.file->tags), outcome.file->length);
            result.scanned = std::move(outcome.file);
        }
        m_results.push_back(std::move(result));
    }

    static bool is_free(const file_result& result, const seeker* owner)
    {
        return result.what == file_result::state::read && (!result.track || owner);
    }

    // The tracks that may follow their song, and the files free for them: new files, and the
    // files of tracks whose song is elsewhere now (free once that track moves).
    void find_seekers(const std::string& root)
    {
        for (file_result& result : m_results) {
            if (!result.track || result.what != file_result::state::read)
                continue;
            const track_key before = key_of(result.track->stored_tags(), result.track->length());
            if (before == result.key) {
                m_holders[result.key].push_back(result.track);
                continue;
            }
            m_seekers.push_back({result.track, before, &result});
        }
        // The tracks not met at their path: no file any more, or not reached. Where every track
        // was met (a first scan, a rescan of a folder unchanged) no track seeks a file.
        std::vector<player_track*> unseen;
        for (player_track* track : m_library.tracks()) {
            if (from_a_scan(*track) && !m_seen.count(track->id()))
                unseen.push_back(track);
        }
        if (m_seekers.empty() && unseen.empty())
            return;
        for (seeker& s : m_seekers)
            m_owner[s.own] = &s;
        for (file_result& result : m_results) {
            if (is_free(result, owner_of(result))) {
                m_free_by_key[result.key].push_back(&result);
                m_free_by_name[name_of(result.file->path)].push_back(&result);
                if (result.file->stamp.inode != 0)
                    m_free_by_inode[{result.file->stamp.device, result.file->stamp.inode}].push_back(&result);
            }
        }
        // Outside the folder only a track that a file of this scan could take is looked at.
        for (player_track* track : unseen) {
            const track_key key = key_of(track->stored_tags(), track->length());
            if (!under(track->id(), root) && !could_take(*track, key))
                continue;
            if (!no_longer_a_file(track->id()))
                continue;
            m_no_file.insert(track);
            m_seekers.push_back({track, key, nullptr});
        }
        for (seeker& s : m_seekers)
            m_owner[s.own] = &s;
        // A file found unchanged holds its track's song: what a track whose file is no more may
        // join. Its key is made only for a song that such a track seeks, so that a rescan of an
        // unchanged folder costs no more than its stats.
        std::set<track_key> sought;
        for (const seeker& s : m_seekers) {
            if (!s.own && s.key.usable())
                sought.insert(s.key);
        }
        if (sought.empty())
            return;
        for (file_result& result : m_results) {
            if (result.what != file_result::state::unchanged)
                continue;
            result.key = key_of(result.track->stored_tags(), result.track->length());
            if (sought.count(result.key))
                m_holders[result.key].push_back(result.track);
        }
    }

    seeker* owner_of(const file_result& result) const
    {
        const auto found = m_owner.find(&result);
        return found == m_owner.end() ? nullptr : found->second;
    }

    bool could_take(const player_track& track, const track_key& key) const
    {
        if (key.usable() && m_free_by_key.count(key))
            return true;
        if (m_free_by_name.count(name_of(track.id())))
            return true;
        const auto& stamp = track.stamp();
        return stamp && stamp->inode != 0 && m_free_by_inode.count({stamp->device, stamp->inode});
    }

    // Each song that exactly one track seeks and exactly one file (or, for a track whose file is
    // no more, a track already there) holds.
    void match_by_key()
    {
        std::vector<track_key> order;
        std::map<track_key, std::vector<seeker*>> by_key;
        for (seeker& s : m_seekers) {
            if (!s.key.usable())
                continue;
            auto& same = by_key[s.key];
            if (same.empty())
                order.push_back(s.key);
            same.push_back(&s);
        }
        for (const track_key& key : order) {
            const std::vector<seeker*>& seekers = by_key[key];
            const auto free = m_free_by_key.find(key);
            const std::size_t files = free == m_free_by_key.end() ? 0 : free->second.size();
            const auto held = m_holders.find(key);
            const std::size_t holders = held == m_holders.end() ? 0 : held->second.size();
            if (files + holders == 0)
                continue;
            seeker& s = *seekers.front();
            if (seekers.size() > 1 || files + holders > 1) {
                for (seeker* each : seekers)
                    each->ambiguous = true;
                continue;
            }
            if (files == 1)
                s.to = free->second.front();
            else if (!s.own)
                s.joins = held->second.front();
        }
    }

    // A track whose file is no more, at OLD/R where OLD is no folder now, takes the one file of
    // its tags and length found at NEW/R: what a folder renamed or mounted elsewhere gives, also
    // for copies of a song and for files without tags.
    void match_by_folder()
    {
        const std::set<const file_result*> taken = claims();
        for (seeker& s : m_seekers) {
            if (s.own || s.to || s.joins)
                continue;
            const auto named = m_free_by_name.find(name_of(s.track->id()));
            if (named == m_free_by_name.end())
                continue;
            file_result* best = nullptr;
            std::size_t best_parts = 0;
            bool tie = false;
            for (file_result* file : named->second) {
                if (file->key != s.key || taken.count(file))
                    continue;
                const std::size_t parts = common_tail(s.track->id(), file->file->path);
                if (parts > best_parts) {
                    best = file;
                    best_parts = parts;
                    tie = false;
                } else if (parts == best_parts) {
                    tie = true;
                }
            }
            if (!best || tie || !folder_gone(head_of(s.track->id(), best_parts)))
                continue;
            s.to = best;
        }
        // Two tracks given one file: neither takes it.
        std::map<const file_result*, std::size_t> takers;
        for (const seeker& s : m_seekers)
            takers[s.to] += s.to ? 1 : 0;
        for (seeker& s : m_seekers) {
            if (s.to && takers[s.to] > 1)
                s.to = nullptr;
        }
    }

    // A file with the device and inode of a track whose path no longer holds that file: the same
    // file renamed, retagged perhaps. A system gives a deleted file's inode to the next file made,
    // so the format and the length must be the track's too, which no retag changes.
    void match_by_inode()
    {
        std::set<const file_result*> taken = claims();
        for (seeker& s : m_seekers) {
            const auto& stamp = s.track->stamp();
            if (s.to || s.joins || !stamp || stamp->inode == 0)
                continue;
            if (s.own && s.own->file->stamp.device == stamp->device && s.own->file->stamp.inode == stamp->inode)
                continue;
            const auto found = m_free_by_inode.find({stamp->device, stamp->inode});
            if (found == m_free_by_inode.end() || found->second.size() != 1 || taken.count(found->second.front()))
                continue;
            file_result* file = found->second.front();
            if (file->key.milliseconds != s.key.milliseconds
                || lower_ascii(extension_of(file->file->path)) != lower_ascii(extension_of(s.track->id())))
                continue;
            s.to = file;
            taken.insert(file);
        }
    }

    // The files the seekers have taken so far.
    std::set<const file_result*> claims() const
    {
        std::set<const file_result*> taken;
        for (const seeker& s : m_seekers) {
            if (s.to)
                taken.insert(s.to);
        }
        return taken;
    }

    // A file whose own track does not move is that track's update: a claim on it is dropped, and
    // so in turn the claimant's file stays with it.
    void drop_claims_on_files_that_stay()
    {
        for (bool changed = true; changed;) {
            changed = false;
            for (seeker& s : m_seekers) {
                const seeker* holder = s.to ? owner_of(*s.to) : nullptr;
                if (holder && !holder->to && !holder->joins) {
                    s.to = nullptr;
                    changed = true;
                }
            }
        }
    }

    bool folder_gone(const std::string& folder)
    {
        const auto known = m_folders_gone.find(folder);
        if (known != m_folders_gone.end())
            return known->second;
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(path_from_utf8(folder), error);
        const bool gone = std::filesystem::status_known(status) && !std::filesystem::exists(status);
        m_folders_gone.emplace(folder, gone);
        return gone;
    }

    void apply(const std::string& root)
    {
        // The moves first, each track under a name of its own for a moment: names swapped in one
        // scan leave no track in another's way.
        std::vector<seeker*> moving;
        for (seeker& s : m_seekers) {
            if (s.to)
                moving.push_back(&s);
        }
        std::map<const player_track*, std::size_t> place;
        if (!moving.empty()) {
            for (std::size_t i = 0; i < m_library.tracks().size(); ++i)
                place[m_library.tracks()[i]] = i;
        }
        std::sort(moving.begin(), moving.end(),
            [&](const seeker* a, const seeker* b) { return place[a->track] < place[b->track]; });
        std::vector<std::string> old_ids;
        for (std::size_t m = 0; m < moving.size(); ++m) {
            old_ids.push_back(moving[m]->track->id());
            m_library.rename(*moving[m]->track, std::string("\x01moving ") + std::to_string(m));
        }
        for (std::size_t m = 0; m < moving.size(); ++m) {
            seeker& s = *moving[m];
            const std::string& old_id = old_ids[m];
            m_out << "moved: " << printable_text(old_id) << " -> " << printable_text(s.to->file->path) << '\n';
            m_library.rename(*s.track, s.to->file->path);
            s.track->replace_info(track_tags(s.to->scanned->tags), s.to->scanned->length);
            s.track->set_stamp(stamp_of(*s.to->file));
            s.track->set_gone(false);
            m_taken.insert(s.to);
            ++m_moved;
            if (!under(old_id, root)) {
                const std::size_t parts = common_tail(old_id, s.to->file->path);
                const std::string old_folder = head_of(old_id, parts);
                if (parts > 1 && folder_gone(old_folder))
                    m_renamed_folders.insert({old_folder, head_of(s.to->file->path, parts)});
            }
        }
        std::vector<seeker*> joining;
        for (seeker& s : m_seekers) {
            if (s.joins)
                joining.push_back(&s);
        }
        for (seeker* s : joining) {
            m_out << "moved: " << printable_text(s->track->id()) << " -> " << printable_text(s->joins->id()) << '\n';
            join(*s->track, *s->joins);
            ++m_moved;
        }
        for (const seeker& s : m_seekers) {
            if (s.to || s.joins || s.own || !s.ambiguous)
                continue;
            not_moved(s);
        }
        for (file_result& result : m_results) {
            const seeker* owner = owner_of(result);
            if (m_taken.count(&result))
                continue;
            if (result.what == file_result::state::unchanged)
                keep(*result.track, result);
            else if (result.what == file_result::state::read && result.track && !(owner && (owner->to || owner->joins)))
                update(*result.track, result);
            else if (result.what == file_result::state::read)
                add(result);
            else if (result.what == file_result::state::refused && result.track)
                refuse(*result.track, result);
        }
        mark_gone(root);
    }

    void not_moved(const seeker& s)
    {
        std::vector<std::string> candidates;
        if (const auto free = m_free_by_key.find(s.key); free != m_free_by_key.end()) {
            for (const file_result* file : free->second)
                candidates.push_back(file->file->path);
        }
        if (const auto held = m_holders.find(s.key); held != m_holders.end()) {
            for (const player_track* track : held->second)
                candidates.push_back(track->id());
        }
        for (const std::string& candidate : candidates)
            m_out << "not moved: " << printable_text(s.track->id()) << " -> " << printable_text(candidate)
                  << ": more than one track or file has the same tags and length\n";
    }

    void keep(player_track& track, const file_result& result)
    {
        ++m_unchanged;
        track.set_stamp(stamp_of(*result.file));
    }

    void update(player_track& track, file_result& result)
    {
        track_tags tags(result.scanned->tags);
        if (tags == track.stored_tags() && result.scanned->length == track.length() && !track.gone()) {
            ++m_unchanged;
        } else {
            track.replace_info(std::move(tags), result.scanned->length);
            ++m_updated;
        }
        track.set_stamp(stamp_of(*result.file));
        track.set_gone(false);
    }

    void add(file_result& result)
    {
        player_track& track =
            m_library.add(result.file->path, track_tags(result.scanned->tags), result.scanned->length);
        track.set_stamp(stamp_of(*result.file));
        ++m_added;
    }

    // A file the rules refuse now: gone, unless it is the very file an older scan took, which the
    // rules changing does not make any less there.
    void refuse(player_track& track, const file_result& result)
    {
        if (track.gone())
            return;
        if (!track.stamp() || same_file(track.stamp(), stamp_of(*result.file))) {
            m_report.problem(track.id(), "its track stays as an earlier scan read it, the file unchanged since");
            return;
        }
        track.set_gone(true);
        m_report.problem(track.id(), "gone, as it holds no audio; its track stays in the library");
        ++m_gone;
    }

    // The track at the new path takes the old one's place in every playlist; in the history,
    // which keeps a song once, only the later of the two items stays.
    void join(player_track& old, player_track& kept)
    {
        for (std::uint32_t p = 0; p < m_playlists.all().size(); ++p) {
            playlist_manager_impl::playlist& playlist = m_playlists.at(p);
            for (playlist_manager_impl::item& item : playlist.items) {
                if (item.track == &old)
                    item.track = &kept;
            }
            if (!m_history || playlist.name_unreadable
                || stricmp_utf8_ex(playlist.name.data(), playlist.name.size(), m_history->data(), m_history->size())
                    != 0)
                continue;
            auto& items = playlist.items;
            const auto last =
                std::find_if(items.rbegin(), items.rend(), [&](const auto& item) { return item.track == &kept; });
            if (last == items.rend())
                continue;
            const std::size_t later = static_cast<std::size_t>(items.rend() - last) - 1;
            std::vector<playlist_manager_impl::item> once;
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (items[i].track != &kept || i == later)
                    once.push_back(items[i]);
            }
            items = std::move(once);
        }
        m_library.unlist(old);
    }

    // What the scan no longer finds under its folder, or finds holding no audio, stays, so that
    // no playlist loses an item, but is offered for no device's play. Outside the folder a track
    // is gone only where its folder was found renamed and it did not follow.
    void mark_gone(const std::string& root)
    {
        for (player_track* track : m_library.tracks()) {
            if (track->gone() || !from_a_scan(*track) || m_seen.count(track->id()))
                continue;
            if (m_no_file.count(track) && under(track->id(), root)) {
                track->set_gone(true);
                m_report.problem(track->id(), "gone; its track stays in the library");
                ++m_gone;
                continue;
            }
            for (const auto& [old_folder, new_folder] : m_renamed_folders) {
                if (!under(track->id(), old_folder))
                    continue;
                track->set_gone(true);
                m_report.problem(track->id(),
                    "gone: its folder is now " + new_folder + ", where it is not; its track stays in the library");
                ++m_gone;
                break;
            }
        }
    }

    library_manager_impl& m_library;
    playlist_manager_impl& m_playlists;
    const media_scan::folder_contents& m_contents;
    scan_report& m_report;
    std::ostream& m_out;
    const std::optional<std::string>& m_history;
    std::vector<bool> m_to_read;
    // The track at each found file's path, when the walk found it: the library does not change
    // before the reads are taken.
    std::vector<player_track*> m_tracks_found;
    std::vector<file_result> m_results;
    // The paths of the files taken, views into the walk's list, which outlives the scan's work.
    std::unordered_set<std::string_view> m_seen;
    std::vector<seeker> m_seekers;
    std::map<const file_result*, seeker*> m_owner;
    std::map<track_key, std::vector<file_result*>> m_free_by_key;
    std::map<std::string, std::vector<file_result*>> m_free_by_name;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<file_result*>> m_free_by_inode;
    // The tracks whose file this scan found and read holding their song (or found unchanged): what
    // a track whose file is gone may be joined to. One whose file could not be read is not known
    // to be the song.
    std::map<track_key, std::vector<player_track*>> m_holders;
    std::set<const player_track*> m_no_file;
    std::set<const file_result*> m_taken;
    std::map<std::string, bool> m_folders_gone;
    std::set<std::pair<std::string, std::string>> m_renamed_folders;
    std::size_t m_read = 0;
    std::size_t m_added = 0;
    std::size_t m_updated = 0;
    std::size_t m_unchanged = 0;
    std::size_t m_unreadable = 0;
    std::size_t m_gone = 0;
    std::size_t m_moved = 0;
};

} // namespace

namespace library_scan {

unsigned default_threads()
{
    return std::clamp(std::thread::hardware_concurrency(), 1U, 8U);
}

void run(library_manager_impl& library, playlist_manager_impl& playlists, const request& scan, std::ostream& out,
    std::ostream& err)
{
    const auto stop_requested = [&] { return scan.stop && scan.stop(); };
    scan_report report(err, scan.terminal);
    media_scan::folder_contents contents;
    folder_scan work(library, playlists, contents, report, out, scan.history);
    // Started only where the build can scan; they read while the walk goes on.
    std::optional<tag_readers::pool> readers;
    if (media_scan::available())
        readers.emplace(scan.threads, stop_requested);
    try {
        contents = media_scan::walk_music_folder(
            scan.folder,
            [&](std::size_t found) {
                report.finding(found);
                return !stop_requested();
            },
            [&](std::size_t index, const media_scan::found_file& file) { work.found(index, file, *readers); });
    } catch (const std::runtime_error& e) {
        // A folder not there may be a drive not mounted: its tracks are not gone.
        if (!media_scan::available())
            throw;
        throw std::runtime_error(std::string(e.what()) + "; nothing is marked gone or moved");
    }
    for (const media_scan::problem& problem : contents.unreachable)
        report.problem(problem.path, problem.reason);

    const std::size_t handed = work.read(*readers, stop_requested);
    report.clear_progress();
    const bool stopped = contents.stopped || handed < contents.files.size();
    // A folder without a single audio file where the library holds tracks is a drive not
    // mounted (its mount point empty, or holding a stray file), not a drive wiped.
    const std::size_t held = work.held_under(contents.root);
    const bool unmounted = contents.files.empty() && contents.other_formats.empty() && held != 0;
    // A stopped scan has not seen the whole folder, an unmounted one none of it: neither knows
    // what is gone or moved.
    if (!stopped && !unmounted)
        work.settle(contents.root);
    else
        work.keep_as_read();
    if (stopped)
        out << "library scan: scan stopped after " << handed << (handed == 1 ? " file" : " files") << "; those kept\n";
    if (unmounted)
        err << printable_text(contents.root) << (contents.entries == 0 ? ": empty" : ": holds no audio file")
            << ", while the library holds " << held << (held == 1 ? " track" : " tracks")
            << " under it (a drive not mounted?): nothing is marked gone or moved\n";
    work.write_summary();
}

} // namespace library_scan

void session::scan_command(const arguments& args)
{
    constexpr const char* usage = "usage: library scan FOLDER [THREADS]";
    if (args.size() < 2 || args.size() > 3)
        fail(usage);
    library_scan::request scan;
    scan.folder = path_from_utf8(args[1]);
    scan.threads = library_scan::default_threads();
    if (args.size() == 3) {
        const std::optional<std::uint64_t> count = script_syntax::parse_unsigned(args[2]);
        if (!count || *count == 0 || *count > 64)
            fail("bad thread count " + quote_text(args[2]) + ": expected 1 to 64; " + usage);
        scan.threads = static_cast<unsigned>(*count);
    }
    scan.terminal = m_options.err_is_terminal;
    scan.stop = [] { return stop_signals::line_must_stop(); };
    // While the component removes a song's earlier plays, its target keeps each song once.
    const stored_settings settings = current_settings();
    if (settings.manage_enabled && settings.remove_played && !settings.target_playlist.empty())
        scan.history = settings.target_playlist;
    library_scan::run(m_host->library(), m_host->playlists(), scan, m_out, m_err);
}
