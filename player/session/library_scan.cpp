// The session's `library scan`: a music folder into the library, kept the way its owner keeps it.
// Files renamed or moved take their tracks with them, files gone leave theirs marked, and every
// file the scan could not take is named with its reason.
#include "session/library_scan.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "media/media_scan.h"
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

// A file read that no track has yet: it becomes one after the moves are settled.
struct new_file {
    std::string path;
    player_track::file_stamp stamp;
    media_scan::scanned_file scanned;
    bool taken = false;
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
    try {
        contents = media_scan::walk_music_folder(scan.folder, [&](std::size_t found) {
            report.finding(found);
            return !stop_requested();
        });
    } catch (const std::runtime_error& e) {
        // A folder not there may be a drive not mounted: its tracks are not gone.
        if (!media_scan::available())
            throw;
        throw std::runtime_error(std::string(e.what()) + "; nothing is marked gone or moved");
    }
    const std::string& root = contents.root;

    for (const media_scan::problem& problem : contents.unreachable)
        report.problem(problem.path, problem.reason);

    // A file whose size and times are those of its track, read under today's rules, costs no
    // more than the walk's stat.
    std::vector<media_scan::read_request> requests(contents.files.size());
    for (std::size_t i = 0; i < contents.files.size(); ++i) {
        const media_scan::found_file& file = contents.files[i];
        const player_track* track = library.find(file.path);
        player_track::file_stamp stamp = file.stamp;
        stamp.rules = media_scan::rules_version;
        if (!track || track->gone() || track->stamp() != stamp)
            requests[i].file = &file;
    }

    std::size_t read = 0;
    std::size_t updated = 0;
    std::size_t unchanged = 0;
    std::size_t unreadable = 0;
    std::set<std::string> seen;
    // The tracks whose file this scan found and read (or found unchanged): what a track whose
    // file is gone may be joined to. One whose file could not be read is not known to be the song.
    std::set<const player_track*> read_whole;
    std::vector<player_track*> refused;
    std::vector<new_file> new_files;
    const auto take = [&](std::size_t index, media_scan::read_outcome& outcome) {
        const media_scan::found_file& file = contents.files[index];
        seen.insert(file.path);
        player_track* track = library.find(file.path);
        if (!requests[index].file) {
            ++read;
            ++unchanged;
            read_whole.insert(track);
            return;
        }
        if (!outcome.file) {
            report.problem(file.path, outcome.reason);
            ++unreadable;
            if (outcome.not_audio && track)
                refused.push_back(track);
            return;
        }
        ++read;
        player_track::file_stamp stamp = file.stamp;
        stamp.rules = media_scan::rules_version;
        if (!track) {
            new_files.push_back({file.path, stamp, std::move(*outcome.file)});
            return;
        }
        track_tags tags(outcome.file->tags);
        if (tags == track->stored_tags() && outcome.file->length == track->length() && !track->gone()) {
            ++unchanged;
        } else {
            track->replace_info(std::move(tags), outcome.file->length);
            ++updated;
        }
        track->set_stamp(stamp);
        track->set_gone(false);
        read_whole.insert(track);
    };
    const std::size_t handed = media_scan::read_files(requests, scan.threads, take, [&](std::size_t done) {
        report.progress(done, requests.size());
        return !stop_requested();
    });
    report.clear_progress();
    const bool stopped = contents.stopped || handed < requests.size();

    // An empty folder where the library holds tracks is a drive not mounted, not a drive wiped.
    std::size_t held_under = 0;
    for (const player_track* track : library.tracks())
        held_under += under(track->id(), root) && from_a_scan(*track) && !track->gone() ? 1U : 0U;
    const bool unmounted = contents.entries == 0 && held_under != 0;

    std::size_t moved = 0;
    std::size_t gone = 0;
    std::set<const player_track*> no_file;
    if (!stopped && !unmounted) {
        // The tracks whose file is no file now, wherever it was: each may be one of the files
        // found, renamed or moved.
        std::vector<track_key> order;
        std::map<track_key, std::vector<player_track*>> lost;
        for (player_track* track : library.tracks()) {
            if (seen.count(track->id()) || !from_a_scan(*track) || !no_longer_a_file(track->id()))
                continue;
            no_file.insert(track);
            track_key key = key_of(track->stored_tags(), track->length());
            if (!key.usable())
                continue;
            auto& tracks = lost[key];
            if (tracks.empty())
                order.push_back(key);
            tracks.push_back(track);
        }
        // The files that could be them: new ones, and those already in the library under
        // their new path, where an earlier scan split a move into a gone track and a new one.
        std::map<track_key, std::vector<new_file*>> new_by_key;
        std::map<track_key, std::vector<player_track*>> found_by_key;
        if (!lost.empty()) {
            for (new_file& file : new_files) {
                track_key key = key_of(track_tags(file.scanned.tags), file.scanned.length);
                if (lost.count(key))
                    new_by_key[key].push_back(&file);
            }
            for (player_track* track : library.tracks()) {
                if (!read_whole.count(track))
                    continue;
                track_key key = key_of(track->stored_tags(), track->length());
                if (lost.count(key))
                    found_by_key[key].push_back(track);
            }
        }
        for (const track_key& key : order) {
            const std::vector<player_track*>& olds = lost[key];
            const std::vector<new_file*>& news = new_by_key[key];
            const std::vector<player_track*>& found = found_by_key[key];
            const std::size_t candidates = news.size() + found.size();
            if (candidates == 0)
                continue;
            if (olds.size() > 1 || candidates > 1) {
                // One to one or not at all: the history must not follow a guess.
                for (const player_track* old : olds) {
                    for (const new_file* file : news)
                        out << "not moved: " << printable_text(old->id()) << " -> " << printable_text(file->path)
                            << ": more than one track or file has the same tags and length\n";
                    for (const player_track* track : found)
                        out << "not moved: " << printable_text(old->id()) << " -> " << printable_text(track->id())
                            << ": more than one track or file has the same tags and length\n";
                }
                continue;
            }
            player_track& old = *olds.front();
            const std::string old_id = old.id();
            if (!news.empty()) {
                new_file& file = *news.front();
                library.rename(old, file.path);
                old.replace_info(track_tags(file.scanned.tags), file.scanned.length);
                old.set_stamp(file.stamp);
                old.set_gone(false);
                file.taken = true;
                seen.insert(file.path);
            } else {
                // The track at the new path takes the old one's place in every playlist.
                player_track& kept = *found.front();
                for (std::uint32_t p = 0; p < playlists.all().size(); ++p) {
                    for (playlist_manager_impl::item& item : playlists.at(p).items) {
                        if (item.track == &old)
                            item.track = &kept;
                    }
                }
                library.unlist(old);
            }
            no_file.erase(&old);
            out << "moved: " << printable_text(old_id) << " -> "
                << printable_text(news.empty() ? found.front()->id() : news.front()->path) << '\n';
            ++moved;
        }
    }
    std::size_t added = 0;
    for (new_file& file : new_files) {
        if (file.taken)
            continue;
        player_track& track = library.add(file.path, track_tags(file.scanned.tags), file.scanned.length);
        track.set_stamp(file.stamp);
        ++added;
    }
    if (!stopped && !unmounted) {
        // What the scan no longer finds under its folder stays, so that no playlist loses an
        // item, but is offered for no device's play.
        for (player_track* track : library.tracks()) {
            if (track->gone() || !no_file.count(track) || !under(track->id(), root))
                continue;
            track->set_gone(true);
            report.problem(track->id(), "gone; its track stays in the library");
            ++gone;
        }
        for (player_track* track : refused) {
            if (track->gone())
                continue;
            track->set_gone(true);
            report.problem(track->id(), "gone, as it holds no audio; its track stays in the library");
            ++gone;
        }
    }
    if (stopped)
        out << "library scan: scan stopped after " << handed << " files; those kept\n";
    if (unmounted)
        err << printable_text(root) << ": empty, while the library holds " << held_under
            << " tracks under it (a drive not mounted?): nothing is marked gone or moved\n";
    out << "library scan: " << read << " audio files read: " << added << " added, " << updated << " updated, "
        << unchanged << " unchanged; " << unreadable << " unreadable, " << contents.unreachable.size()
        << " unreachable, " << contents.skipped << " skipped, " << gone << " gone, " << moved << " moved";
    if (!contents.other_formats.empty()) {
        std::size_t others = 0;
        std::string list;
        for (const auto& [extension, count] : contents.other_formats) {
            others += count;
            list += (list.empty() ? "" : ", ") + std::to_string(count) + ' ' + printable_text(extension);
        }
        out << "; " << others << " in formats TagLib cannot read (" << list << ")";
    }
    out << '\n';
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
    library_scan::run(m_host->library(), m_host->playlists(), scan, m_out, m_err);
}
