// The iPod import, `device ipod FOLDER`: the iPod read apart from the session, its new plays
// found by their counts and stamped in UTC, delivered through the device manager, and the plays
// without a library track remembered as waiting; and `device waiting`, which lists those.
#include "session/session.h"

#include <optional>
#include <span>
#include <ostream>
#include <string>
#include <vector>

#include "media/ipod_reader.h"
#include "media/tag_difference.h"
#include "services/device_manager.h"
#include "services/player_host.h"
#include "session/near_tracks.h"
#include "session/session_command_support.h"
#include "session/stop_signals.h"
#include "session/track_keys.h"
#include "session/wall_clock.h"
#include "text/quoted_text.h"
#include "text/utf8_path.h"
#include "profile/stored_settings.h"

using session_commands::key_fields;

namespace {

constexpr std::int64_t ticks_per_second = 10000000;
constexpr std::int64_t seconds_1601_to_1970 = 11644473600LL;

// The reader gives each last play on the iPod's wall clock: each becomes UTC here.
void stamp_in_utc(ipod_reader::ipod_plays& read)
{
    wall_clock clock;
    for (ipod_reader::ipod_track& track : read.tracks) {
        if (track.last_played == 0)
            continue;
        const auto ticks = static_cast<std::int64_t>(track.last_played);
        const std::int64_t wall = ticks / ticks_per_second - seconds_1601_to_1970;
        const std::int64_t utc = clock.utc_of(wall);
        const std::int64_t stamped = ticks + (utc - wall) * ticks_per_second;
        track.last_played = stamped > 0 ? static_cast<std::uint64_t>(stamped) : track.last_played;
    }
}

std::string counted(std::uint64_t count, const char* one, const char* many)
{
    return std::to_string(count) + ' ' + (count == 1 ? one : many);
}

} // namespace

void session::ipod_command(const std::string& folder)
{
    // Read whole before anything is delivered: an iPod that cannot be read delivers nothing.
#ifdef _WIN32
    const int wake = -1;
#else
    const int wake = stop_signals::wake_descriptor();
#endif
    // The first signal ends the read, and its child, at once.
    const ipod_reader::stop_check stop{
        [this] { return stop_signal() != 0; }, wake, [this](const std::string& line) { m_out << line << std::endl; }};
    std::optional<ipod_reader::ipod_plays> reading;
    track_keys::library_keys library;
    try {
        reading = ipod_reader::read_ipod(
            path_from_utf8(folder), stop, [&] { library = track_keys::keys_of(m_host->library()); });
    } catch (const ipod_reader::stopped& e) {
        // A stop is not a failed line: the session ends after it, and saves.
        m_out << "ipod: " << e.what() << "; nothing was delivered\n";
        return;
    }
    ipod_reader::ipod_plays& read = *reading;
    // libgpod's messages, each as one line of the player's.
    for (const std::string& message : read.log)
        m_out << "ipod: libgpod says " << quote_message(message) << '\n';
    if (read.log_left_out != 0)
        m_out << "ipod: libgpod said " << read.log_left_out << " more, not shown\n";
    require_page_closed();
    stamp_in_utc(read);
    m_ipods.take_over(read.folder_identity, read.identity);
    const ipod_deliveries::offer found = m_ipods.offered(read);
    const stored_settings settings = current_settings();
    const std::string played = "ipod: " + counted(found.tracks_played, "track", "tracks") + " played "
        + counted(found.times_played, "time", "times") + " since the iPod's last sync"
        + (found.times_played > found.tracks_played ? " (each goes in once, at its last play)" : "");
    if (!settings.ipod_scrobble) {
        // Nothing is remembered either: an import after the setting is on finds the same plays.
        m_out << played
              << "; none delivered: the component's iPod setting is off. Take the plays with "
                 "\"set scrobble on\" and import again.\n";
        return;
    }
    if (m_ipods.unsure(read.identity)) {
        // Its memory was repaired: a play it delivered before may look new now.
        m_ipods.remember_as_it_stands(read);
        m_out << played
              << "; none taken: a repair of devices.tsv may have lost part of what it remembered of this iPod, "
                 "so each track is remembered as it stands and the next import takes the plays new since\n";
        return;
    }
    const std::vector<ipod_deliveries::waiting_play>& waiting = m_ipods.waiting_of(read.identity);
    // The new plays, then the waiting ones whose library track is here now. The tags go to the
    // plays: what is remembered of a track is its id and numbers only.
    std::vector<device_manager::play> plays;
    plays.reserve(found.plays.size() + found.waiting.size());
    for (const std::size_t i : found.plays)
        plays.push_back({read.tags_of(read.tracks[i]), read.tracks[i].last_played});

    // The component queues exactly the plays whose five fields a library track has.
    std::vector<ipod_deliveries::outcome> outcomes;
    outcomes.reserve(found.plays.size());
    std::vector<ipod_deliveries::queued_play> to_queue;
    std::vector<const track_tags*> unmatched;
    std::size_t not_music = 0;
    // Plays that several library tracks match: the component queues one of them.
    std::vector<std::pair<const track_tags*, std::span<const player_track* const>>> several;
    std::string encoded;
    for (std::size_t n = 0; n < found.plays.size(); ++n) {
        const ipod_reader::ipod_track& track = read.tracks[found.plays[n]];
        const auto tracks = track_keys::matches(library, track_keys::key_view_of(plays[n].tags), encoded);
        if (tracks.empty()) {
            const bool music = !ipod_deliveries::is_not_music(track.media_type);
            outcomes.push_back(music ? ipod_deliveries::outcome::waits : ipod_deliveries::outcome::not_music);
            if (music)
                unmatched.push_back(&plays[n].tags);
            else
                ++not_music;
            continue;
        }
        outcomes.push_back(ipod_deliveries::outcome::offered);
        to_queue.push_back({track.dbid, track.play_count, track.last_played, false});
        if (tracks.size() > 1)
            several.push_back({&plays[n].tags, tracks});
    }
    std::size_t waited = 0;
    for (const std::size_t w : found.waiting) {
        const ipod_deliveries::waiting_play& play = waiting[w];
        const auto tracks = track_keys::matches(library, track_keys::key_view_of(play.tags), encoded);
        if (tracks.empty())
            continue;
        ++waited;
        plays.push_back({play.tags, play.last_played});
        to_queue.push_back({play.dbid, play.play_count, play.last_played, true});
        if (tracks.size() > 1)
            several.push_back({&plays.back().tags, tracks});
    }
    std::uint64_t queued = 0;
    if (!plays.empty()) {
        const std::uint64_t waiting_before = queued_device_plays();
        // A delivery that fails leaves nothing in flight and nothing remembered: the next
        // import offers its plays again.
        m_devices->deliver_lent(plays);
        const std::uint64_t waiting_after = queued_device_plays();
        queued = waiting_after > waiting_before ? waiting_after - waiting_before : 0;
    }
    if (queued == to_queue.size())
        m_ipods.queued(read.identity, to_queue);
    // The plays that wait keep their tags, for `device waiting` and for their delivery later.
    std::vector<track_tags> kept(found.plays.size());
    for (std::size_t n = 0; n < found.plays.size(); ++n) {
        if (outcomes[n] == ipod_deliveries::outcome::waits)
            kept[n] = plays[n].tags;
    }
    m_ipods.remember(read, found, outcomes, kept);
    const std::size_t waiting_now = m_ipods.waiting_of(read.identity).size();

    m_out << played << ": " << queued << " queued";
    if (waited != 0)
        m_out << " (" << waited << " of them waited for a library track)";
    m_out << ", " << unmatched.size() << " without a library track";
    if (not_music != 0)
        m_out << ", " << not_music << " not music";
    if (found.delivered_before != 0)
        m_out << ", " << found.delivered_before << " delivered before";
    if (found.counted_before != 0)
        m_out << ", " << found.counted_before << " counted before";
    if (found.in_flight != 0)
        m_out << ", " << found.in_flight << " queued already";
    if (waiting_now != 0)
        m_out << "; " << counted(waiting_now, "play waits", "plays wait")
              << " for a library track; device waiting lists them";
    m_out << '\n';
    if (found.foreign_play_counts) {
        m_out << "ipod: the Play Counts file has " << *read.play_counts_entries << " entries for the database's "
              << read.tracks.size()
              << " tracks: it was written for another database, and none of its plays is "
                 "credited\n";
    }
    if (found.repeated_ids != 0)
        m_out << "ipod: " << found.repeated_ids
              << " tracks of the database repeat an earlier one's id and were skipped\n";
    for (const auto& [tags, tracks] : several) {
        const track_keys::key_view key = track_keys::key_view_of(*tags);
        m_out << "ipod:";
        for (std::size_t slot = 0; slot < key_fields.size(); ++slot)
            m_out << ' ' << key_fields[slot] << '=' << tag_difference::visible(*key[slot]);
        m_out << " matches " << tracks.size() << " library tracks, and the component queued one of them:";
        for (std::size_t i = 0; i < tracks.size(); ++i)
            m_out << (i == 0 ? " " : ", ") << printable_text(tracks[i]->id());
        m_out << '\n';
    }
    if (queued != to_queue.size()) {
        m_out << "ipod: the component queued " << queued << " of the " << to_queue.size()
              << " plays with a library track, and which ones cannot be told: none counts as delivered, and the "
                 "next import offers them again\n";
    }
    if (queued != 0) {
        if (const std::string dropped_because = why_flush_drops(); !dropped_because.empty())
            m_out << "ipod: the queued plays will not be written: " << dropped_because
                  << "; the flush drops them and the next import offers them again\n";
        else
            m_out << "ipod: the queued plays enter the history at the next track played to its end, or at the quit\n";
    }
    near_tracks::report(m_out, m_host->library(), unmatched);
}

void session::device_waiting()
{
    const track_keys::library_keys library = track_keys::keys_of(m_host->library());
    bool any = false;
    std::string encoded;
    for (const profile_contents::device_mark& mark : m_ipods.marks()) {
        if (mark.waiting.empty())
            continue;
        any = true;
        m_out << printable_text(mark.device) << (mark.name.empty() ? "" : " (" + quote_message(mark.name) + ")") << ": "
              << counted(mark.waiting.size(), "play waits", "plays wait") << " for a library track\n";
        std::vector<const track_tags*> unmatched;
        for (const ipod_deliveries::waiting_play& play : mark.waiting) {
            const track_keys::key_view key = track_keys::key_view_of(play.tags);
            if (track_keys::matches(library, key, encoded).empty()) {
                unmatched.push_back(&play.tags);
                continue;
            }
            m_out << "ipod: the library has the track of";
            for (std::size_t slot = 0; slot < key_fields.size(); ++slot)
                m_out << ' ' << key_fields[slot] << '=' << tag_difference::visible(*key[slot]);
            m_out << " now: the iPod's next import delivers its play\n";
        }
        near_tracks::report(m_out, m_host->library(), unmatched);
    }
    if (!any)
        m_out << "no plays wait for a library track\n";
}
