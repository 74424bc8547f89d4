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
#include "media/tag_readers.h"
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

// One scan's work on the library, in the order run() takes it: the files read, the moves
// settled, the new files added, what is gone marked, the summary written.
class folder_scan {
public:
    folder_scan(library_manager_impl& library, playlist_manager_impl& playlists,
        const media_scan::folder_contents& contents, scan_report& report, std::ostream& out)
        : m_library(library), m_playlists(playlists), m_contents(contents), m_report(report), m_out(out)
    {
    }

    // A file the walk found: read unless its size and times are those of its track, read under
    // today's rules, which costs no more than the walk's stat. Its reading begins at once.
    void found(std::size_t index, const media_scan::found_file& file, tag_readers::pool& readers)
    {
        const player_track* track = m_library.find(file.path);
        const bool to_read = !track || track->gone() || track->stamp() != stamp_of(file);
        m_to_read.push_back(to_read);
        if (to_read)
            readers.read(index, file.path, file.stamp.size);
    }

    // Takes what was read, in the order found; returns how many of the files found were handed
    // on before a stop (all of them without one).
    std::size_t read(tag_readers::pool& readers, const std::function<bool()>& stop_requested)
    {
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

    // Gives each track whose file is no file now, wherever it was, the one file found that has
    // its key: a new file (the track moves there) or one an earlier scan added (the track joins
    // it). One to one or not at all: the history must not follow a guess.
    void settle_moves()
    {
        std::vector<track_key> order;
        std::map<track_key, std::vector<player_track*>> lost;
        for (player_track* track : m_library.tracks()) {
            if (m_seen.count(track->id()) || !from_a_scan(*track) || !no_longer_a_file(track->id()))
                continue;
            m_no_file.insert(track);
            const track_key key = key_of(track->stored_tags(), track->length());
            if (!key.usable())
                continue;
            auto& tracks = lost[key];
            if (tracks.empty())
                order.push_back(key);
            tracks.push_back(track);
        }
        if (lost.empty())
            return;
        std::map<track_key, std::vector<new_file*>> new_by_key;
        std::map<track_key, std::vector<player_track*>> found_by_key;
        for (new_file& file : m_new_files) {
            const track_key key = key_of(track_tags(file.scanned.tags), file.scanned.length);
            if (lost.count(key))
                new_by_key[key].push_back(&file);
        }
        for (player_track* track : m_library.tracks()) {
            if (!m_read_whole.count(track))
                continue;
            const track_key key = key_of(track->stored_tags(), track->length());
            if (lost.count(key))
                found_by_key[key].push_back(track);
        }
        for (const track_key& key : order) {
            const std::vector<player_track*>& olds = lost[key];
            const std::vector<new_file*>& news = new_by_key[key];
            const std::vector<player_track*>& found = found_by_key[key];
            std::vector<std::string> candidates;
            for (const new_file* file : news)
                candidates.push_back(file->path);
            for (const player_track* track : found)
                candidates.push_back(track->id());
            if (candidates.empty())
                continue;
            if (olds.size() > 1 || candidates.size() > 1) {
                for (const player_track* old : olds) {
                    for (const std::string& candidate : candidates)
                        m_out << "not moved: " << printable_text(old->id()) << " -> " << printable_text(candidate)
                              << ": more than one track or file has the same tags and length\n";
                }
                continue;
            }
            player_track& old = *olds.front();
            m_out << "moved: " << printable_text(old.id()) << " -> " << printable_text(candidates.front()) << '\n';
            if (!news.empty())
                move(old, *news.front());
            else
                join(old, *found.front());
            m_no_file.erase(&old);
            ++m_moved;
        }
    }

    void add_new_files()
    {
        for (new_file& file : m_new_files) {
            if (file.taken)
                continue;
            player_track& track = m_library.add(file.path, track_tags(file.scanned.tags), file.scanned.length);
            track.set_stamp(file.stamp);
            ++m_added;
        }
    }

    // What the scan no longer finds under its folder, or finds holding no audio, stays, so that
    // no playlist loses an item, but is offered for no device's play.
    void mark_gone(const std::string& root)
    {
        for (player_track* track : m_library.tracks()) {
            if (track->gone() || !m_no_file.count(track) || !under(track->id(), root))
                continue;
            track->set_gone(true);
            m_report.problem(track->id(), "gone; its track stays in the library");
            ++m_gone;
        }
        for (player_track* track : m_refused) {
            if (track->gone())
                continue;
            track->set_gone(true);
            m_report.problem(track->id(), "gone, as it holds no audio; its track stays in the library");
            ++m_gone;
        }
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
    static player_track::file_stamp stamp_of(const media_scan::found_file& file)
    {
        player_track::file_stamp stamp = file.stamp;
        stamp.rules = media_scan::rules_version;
        return stamp;
    }

    // One file's outcome, in the order of the files found.
    void take(std::size_t index, media_scan::read_outcome& outcome)
    {
        const media_scan::found_file& file = m_contents.files[index];
        m_seen.insert(file.path);
        player_track* track = m_library.find(file.path);
        if (!m_to_read[index]) {
            ++m_read;
            ++m_unchanged;
            m_read_whole.insert(track);
            return;
        }
        if (!outcome.file) {
            m_report.problem(file.path, outcome.reason);
            ++m_unreadable;
            if (outcome.not_audio && track)
                m_refused.push_back(track);
            return;
        }
        ++m_read;
        if (!track) {
            m_new_files.push_back({file.path, stamp_of(file), std::move(*outcome.file)});
            return;
        }
        track_tags tags(outcome.file->tags);
        if (tags == track->stored_tags() && outcome.file->length == track->length() && !track->gone()) {
            ++m_unchanged;
        } else {
            track->replace_info(std::move(tags), outcome.file->length);
            ++m_updated;
        }
        track->set_stamp(stamp_of(file));
        track->set_gone(false);
        m_read_whole.insert(track);
    }

    // The track takes the new file's path, tags and stamp: every list that holds it follows.
    void move(player_track& track, new_file& file)
    {
        m_library.rename(track, file.path);
        track.replace_info(track_tags(file.scanned.tags), file.scanned.length);
        track.set_stamp(file.stamp);
        track.set_gone(false);
        file.taken = true;
    }

    // The track at the new path takes the old one's place in every playlist.
    void join(player_track& old, player_track& kept)
    {
        for (std::uint32_t p = 0; p < m_playlists.all().size(); ++p) {
            for (playlist_manager_impl::item& item : m_playlists.at(p).items) {
                if (item.track == &old)
                    item.track = &kept;
            }
        }
        m_library.unlist(old);
    }

    library_manager_impl& m_library;
    playlist_manager_impl& m_playlists;
    const media_scan::folder_contents& m_contents;
    scan_report& m_report;
    std::ostream& m_out;
    std::vector<bool> m_to_read;
    std::set<std::string> m_seen;
    // The tracks whose file this scan found and read (or found unchanged): what a track whose
    // file is gone may be joined to. One whose file could not be read is not known to be the song.
    std::set<const player_track*> m_read_whole;
    std::vector<player_track*> m_refused;
    std::vector<new_file> m_new_files;
    std::set<const player_track*> m_no_file;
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
    folder_scan work(library, playlists, contents, report, out);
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
    // An empty folder where the library holds tracks is a drive not mounted, not a drive wiped.
    const std::size_t held = work.held_under(contents.root);
    const bool unmounted = contents.entries == 0 && held != 0;
    // A stopped scan has not seen the whole folder, an unmounted one none of it: neither knows
    // what is gone or moved.
    const bool settles = !stopped && !unmounted;
    if (settles)
        work.settle_moves();
    work.add_new_files();
    if (settles)
        work.mark_gone(contents.root);
    if (stopped)
        out << "library scan: scan stopped after " << handed << (handed == 1 ? " file" : " files") << "; those kept\n";
    if (unmounted)
        err << printable_text(contents.root) << ": empty, while the library holds " << held
            << (held == 1 ? " track" : " tracks")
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
    library_scan::run(m_host->library(), m_host->playlists(), scan, m_out, m_err);
}
