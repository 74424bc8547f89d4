// The session's commands on real files: library scan, device ipod and export.
#include "session/session.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string_view>
#include <system_error>

#include "profile/atomic_file.h"
#include "text/quoted_text.h"
#include "text/utf8_path.h"
#include "services/device_manager.h"
#include "media/ipod_reader.h"
#include "media/m3u_export.h"
#include "media/media_scan.h"
#include "services/player_host.h"
#include "text/script_syntax.h"
#include "session/session_command_support.h"
#include "profile/stored_settings.h"

using session_commands::equal_ignoring_ascii_case;
using session_commands::expect_count;
using session_commands::fail;

namespace {

// The five fields the component matches a device's track by, in its order.
constexpr std::array<std::string_view, 5> key_fields = {"TITLE", "ARTIST", "ALBUM", "TRACKNUMBER", "DISCNUMBER"};
// What an exported playlist shows of a track.
constexpr std::array<std::string_view, 2> display_fields = {"ARTIST", "TITLE"};

// The first value of each of `fields` in one walk of the tags, as the component reads a track's
// info: field names without regard to ASCII case, the first value met.
template <std::size_t count>
std::array<std::optional<std::string>, count> first_values(
    const track_tags& tags, const std::array<std::string_view, count>& fields)
{
    std::array<std::optional<std::string>, count> values;
    tags.for_each([](std::string_view, std::size_t) {},
        [&](std::string_view name, std::string_view value) {
            for (std::size_t slot = 0; slot < count; ++slot) {
                if (!values[slot] && equal_ignoring_ascii_case(name, fields[slot]))
                    values[slot] = std::string(value);
            }
        });
    return values;
}

// The key fields' values, and which fields have none.
struct track_key {
    std::array<std::optional<std::string>, key_fields.size()> values;

    bool complete() const
    {
        return std::all_of(values.begin(), values.end(), [](const auto& v) { return v.has_value(); });
    }
    friend auto operator<=>(const track_key&, const track_key&) = default;
};

track_key key_of(const track_tags& tags)
{
    return {first_values(tags, key_fields)};
}

// Whether a scanned file is no longer there as a file. One that the system cannot look at (in a
// folder that cannot be read) is not known to be gone.
bool no_longer_a_file(const std::string& id)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path_from_utf8(id), error);
    return std::filesystem::status_known(status) && !std::filesystem::is_regular_file(status);
}

// The scan's report: each file into the library, problems on `err` as "PATH: reason", and on a
// terminal a progress line, rewritten in place and cleared before any other text.
class library_scan final : public media_scan::scan_observer {
public:
    library_scan(library_manager_impl& library, std::ostream& err, bool terminal)
        : m_library(library), m_err(err), m_terminal(terminal)
    {
    }

    void found(media_scan::scanned_file& file) override
    {
        m_seen.insert(file.id);
        if (player_track* track = m_library.find(file.id)) {
            track_tags tags(file.tags);
            if (tags == track->stored_tags() && file.length == track->length()) {
                ++unchanged;
                return;
            }
            track->replace_info(std::move(tags), file.length);
            ++updated;
            return;
        }
        m_library.add(file.id, track_tags(file.tags), file.length);
        ++added;
    }

    void unreadable(const std::string& path, const std::string& reason) override
    {
        clear_progress();
        // File names come from the disk, and a reason may repeat one.
        m_err << printable_text(path + ": " + reason) << '\n';
        ++failed;
    }

    void progress(std::size_t files) override
    {
        using clock = std::chrono::steady_clock;
        if (!m_terminal || clock::now() - m_last_progress < std::chrono::milliseconds(100))
            return;
        m_last_progress = clock::now();
        m_err << "\rscanning: " << files << " audio files read" << std::flush;
        m_progress_shown = true;
    }

    // Reports each track of the folder whose file is no longer there; its track stays. A file
    // that is there but could not be read (or lies in a folder that could not) was reported as
    // unreadable, and is not gone.
    void report_gone(const std::string& root)
    {
        clear_progress();
        const std::string prefix = root.ends_with('/') ? root : root + '/';
        for (player_track* track : m_library.tracks()) {
            if (track->id().starts_with(prefix) && !m_seen.count(track->id()) && no_longer_a_file(track->id())) {
                m_err << printable_text(track->id()) << ": gone; its track stays in the library\n";
                ++gone;
            }
        }
    }

    void clear_progress()
    {
        if (m_progress_shown)
            m_err << "\r\033[K" << std::flush;
        m_progress_shown = false;
    }

    std::size_t added = 0;
    std::size_t updated = 0;
    std::size_t unchanged = 0;
    std::size_t failed = 0;
    std::size_t gone = 0;

private:
    library_manager_impl& m_library;
    std::ostream& m_err;
    bool m_terminal;
    bool m_progress_shown = false;
    std::chrono::steady_clock::time_point m_last_progress{};
    std::set<std::string> m_seen;
};

// The player's own look at why a play finds no track: the component's rule is exact equality
// of the five fields' first values, and a track that lacks one matches nothing.
void report_unmatched(std::ostream& out, library_manager_impl& library, const std::vector<device_manager::play>& plays)
{
    std::set<track_key> library_keys;
    for (player_track* track : library.tracks()) {
        track_key key = key_of(track->stored_tags());
        if (key.complete())
            library_keys.insert(std::move(key));
    }
    for (const device_manager::play& play : plays) {
        const track_key key = key_of(track_tags(play.tags));
        if (key.complete() && library_keys.count(key))
            continue;
        out << "ipod: no library track has the tags of";
        std::string missing;
        for (std::size_t slot = 0; slot < key_fields.size(); ++slot) {
            if (key.values[slot])
                out << ' ' << key_fields[slot] << '=' << script_syntax::quote(*key.values[slot]);
            else
                missing += std::string(missing.empty() ? "" : ", ") + std::string(key_fields[slot]);
        }
        if (!missing.empty())
            out << " (the iPod has no " << missing << ")";
        out << '\n';
    }
}

} // namespace

void session::library_command(const arguments& args)
{
    if (args.size() != 2 || args[0] != "scan")
        fail("usage: library scan FOLDER");
    library_scan scan(m_host->library(), m_err, m_options.err_is_terminal);
    std::string root;
    try {
        root = media_scan::scan_music_folder(path_from_utf8(args[1]), scan);
    } catch (...) {
        scan.clear_progress();
        throw;
    }
    scan.report_gone(root);
    m_out << "library scan: " << scan.added + scan.updated + scan.unchanged << " audio files read: " << scan.added
          << " added, " << scan.updated << " updated, " << scan.unchanged << " unchanged; " << scan.failed
          << " unreadable, " << scan.gone << " gone\n";
}

void session::ipod_command(const std::string& folder)
{
    // Read whole before anything is delivered: an iPod that cannot be read delivers nothing.
    const ipod_reader::ipod_plays read = ipod_reader::read_ipod(path_from_utf8(folder));
    auto mark = std::find_if(m_device_marks.begin(), m_device_marks.end(),
        [&](const profile_contents::device_mark& m) { return m.device == read.identity; });
    std::vector<device_manager::play> plays;
    std::uint64_t latest = mark == m_device_marks.end() ? 0 : mark->delivered_until;
    for (const ipod_reader::ipod_play& play : read.plays) {
        if (mark != m_device_marks.end() && play.played_at <= mark->delivered_until)
            continue;
        plays.push_back({play.tags, play.played_at});
        latest = std::max(latest, play.played_at);
    }
    require_page_closed();
    // Nothing to deliver queues nothing: the page need not be opened for the counts.
    std::uint64_t queued = 0;
    if (!plays.empty()) {
        const std::uint64_t waiting_before = queued_device_plays();
        // A delivery that fails is not remembered, so that the next import offers its plays again.
        m_devices->deliver(plays);
        if (mark == m_device_marks.end())
            m_device_marks.push_back({read.identity, latest});
        else
            mark->delivered_until = latest;
        const std::uint64_t waiting_after = queued_device_plays();
        queued = waiting_after > waiting_before ? waiting_after - waiting_before : 0;
    }
    m_out << "ipod: " << plays.size() << " plays delivered, " << queued << " queued";
    if (plays.size() != read.plays.size())
        m_out << " (" << read.plays.size() - plays.size() << " delivered before)";
    m_out << '\n';
    if (!plays.empty() && !current_settings().ipod_scrobble)
        m_out << "ipod: the component's iPod setting is off, so it took none of these plays; they count as "
                 "delivered all the same\n";
    // The component queues every play it matches, so only a shortfall calls for the library walk.
    if (queued < plays.size())
        report_unmatched(m_out, m_host->library(), plays);
}

void session::export_command(const arguments& args)
{
    expect_count(args, 2, "export PLAYLIST FILE");
    std::vector<m3u_export::entry> entries;
    for (const playlist_manager_impl::item& item : m_host->playlists().at(playlist_index(args[0])).items) {
        const player_track& track = *item.track;
        auto [artist, title] = first_values(track.stored_tags(), display_fields);
        entries.push_back({track.id(), track.length(), std::move(artist).value_or(std::string()),
            std::move(title).value_or(std::string())});
    }
    const std::string text = m3u_export::text(entries);
    const std::filesystem::path target = path_from_utf8(args[1]);
    // Renamed over, a folder or a device would be gone; the rename onto a folder fails anyway,
    // but only once the whole list has been written beside it.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(target, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        fail(args[1] + ": not a file");
    // Whole or not at all: a playlist cut short would pass for the history. A failure (a full
    // disk, a rename refused) takes away the part written, unless that name was there before.
    const std::filesystem::path temporary = atomic_file::temporary_for(target);
    const bool temporary_was_there = std::filesystem::exists(std::filesystem::symlink_status(temporary, error));
    try {
        atomic_file::replace(target, text);
    } catch (...) {
        if (!temporary_was_there)
            std::filesystem::remove(temporary, error);
        throw;
    }
}
