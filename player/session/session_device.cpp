// The session's deliveries from the portable-device manager: device and device ipod, and the iPods the
// profile knows: device list and device forget.
#include "session/session.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string_view>
#include <unordered_map>

#include "media/ipod_reader.h"
#include "media/tag_difference.h"
#include "services/device_manager.h"
#include "services/player_host.h"
#include "text/script_syntax.h"
#include "session/session_command_support.h"
#include "session/stop_signals.h"
#include "text/quoted_text.h"
#include "text/utf8_path.h"
#include "profile/stored_settings.h"
#include "host/stricmp_utf8.h"

using session_commands::add_tag;
using session_commands::fail;
using session_commands::key_fields;

namespace {

std::uint64_t parse_play_time(const std::string& text)
{
    const std::optional<std::uint64_t> time = script_syntax::parse_unsigned(text);
    if (!time)
        fail("bad play time " + quote_text(text) + ": expected an unsigned 64-bit decimal");
    return *time;
}

// The key fields' first values as views into tags that outlive them, and which fields have
// none: for matching many plays against the library without a copy of each value.
using key_view = std::array<std::optional<std::string_view>, key_fields.size()>;

bool complete(const key_view& key)
{
    return std::all_of(key.begin(), key.end(), [](const auto& v) { return v.has_value(); });
}

key_view key_view_of(const track_tags& tags)
{
    key_view key;
    tags.for_each([](std::string_view, std::size_t) {},
        [&](std::string_view name, std::string_view value) {
            for (std::size_t slot = 0; slot < key_fields.size(); ++slot) {
                if (!key[slot] && session_commands::equal_ignoring_ascii_case(name, key_fields[slot]))
                    key[slot] = value;
            }
        });
    return key;
}

// The same values held, for the listing of unmatched plays.
struct track_key {
    std::array<std::optional<std::string>, key_fields.size()> values;
};

template <class Tags> track_key key_of(const Tags& tags)
{
    const key_view view = key_view_of(tags);
    track_key key;
    for (std::size_t slot = 0; slot < key_fields.size(); ++slot) {
        if (view[slot])
            key.values[slot] = std::string(*view[slot]);
    }
    return key;
}

// The key as one string: each field's presence, length and bytes. A lookup then compares one
// string held in the index, not five values spread over the library's tracks.
void encode(const key_view& key, std::string& out)
{
    out.clear();
    for (const auto& value : key) {
        out.push_back(value ? '\1' : '\0');
        if (!value)
            continue;
        const std::uint64_t length = value->size();
        out.append(reinterpret_cast<const char*>(&length), sizeof length);
        out.append(*value);
    }
}

// The library's tracks by the key the component matches them by: exact equality of the five
// fields' first values; a track that lacks one matches nothing. Built once per import, while
// the reader reads.
using library_keys = std::unordered_map<std::string, std::vector<const player_track*>>;

library_keys keys_of(library_manager_impl& library)
{
    library_keys keys;
    const auto& tracks = library.tracks();
    keys.reserve(tracks.size());
    std::string encoded;
    for (player_track* track : tracks) {
        if (track->gone())
            continue;
        const key_view key = key_view_of(track->stored_tags());
        if (!complete(key))
            continue;
        encode(key, encoded);
        keys[encoded].push_back(track);
    }
    return keys;
}

// The key in the loose form a person reads it in, for the tracks near a play.
std::array<std::string, key_fields.size()> loose_key(const track_key& key)
{
    std::array<std::string, key_fields.size()> loose;
    for (std::size_t slot = 0; slot < key_fields.size(); ++slot)
        loose[slot] = key.values[slot] ? tag_difference::loose(*key.values[slot]) : std::string();
    return loose;
}

// Near: the same title, artist and album as a person reads them, and numbers that agree
// where both have one.
bool near(const std::array<std::string, key_fields.size()>& play, const track_key& play_key,
    const std::array<std::string, key_fields.size()>& track, const track_key& track_key)
{
    for (std::size_t slot = 0; slot < key_fields.size(); ++slot) {
        const bool both = play_key.values[slot] && track_key.values[slot];
        if ((slot < 3 || both) && play[slot] != track[slot])
            return false;
    }
    return true;
}

// The player's own look at why a play finds no track: for each, the library tracks near it
// and how each of their five fields differs.
void report_unmatched(std::ostream& out, library_manager_impl& library, const std::vector<device_manager::play>& plays)
{
    if (plays.empty())
        return;
    constexpr std::size_t shown_near = 3;
    std::multimap<std::array<std::string, 3>, std::pair<const player_track*, track_key>> by_names;
    for (player_track* track : library.tracks()) {
        // A track whose file is gone matches no play: it is near none either.
        if (track->gone())
            continue;
        track_key key = key_of(track->stored_tags());
        if (!key.values[0] || !key.values[1] || !key.values[2])
            continue;
        const auto loose = loose_key(key);
        by_names.insert({{loose[0], loose[1], loose[2]}, {track, std::move(key)}});
    }
    for (const device_manager::play& play : plays) {
        const track_key key = key_of(play.tags);
        out << "ipod: no library track has the tags of";
        std::string missing;
        for (std::size_t slot = 0; slot < key_fields.size(); ++slot) {
            if (key.values[slot])
                out << ' ' << key_fields[slot] << '=' << tag_difference::visible(*key.values[slot]);
            else
                missing += std::string(missing.empty() ? "" : ", ") + std::string(key_fields[slot]);
        }
        if (!missing.empty())
            out << " (the iPod has no " << missing << ")";
        out << '\n';
        const auto loose = loose_key(key);
        const auto [first, last] = by_names.equal_range({loose[0], loose[1], loose[2]});
        std::size_t shown = 0;
        for (auto it = first; it != last && shown < shown_near; ++it) {
            const track_key& other = it->second.second;
            if (!near(loose, key, loose_key(other), other))
                continue;
            ++shown;
            out << "ipod:   near " << printable_text(it->second.first->id()) << ":";
            const char* separator = " ";
            for (std::size_t slot = 0; slot < key_fields.size(); ++slot) {
                const auto& mine = key.values[slot];
                const auto& theirs = other.values[slot];
                std::string difference;
                if (mine && theirs) {
                    const std::string how = tag_difference::how(*mine, *theirs);
                    if (how.empty())
                        continue;
                    difference = " differs in " + how + ": " + tag_difference::visible(*theirs) + " in the library";
                } else if (mine) {
                    difference = " is missing in the library";
                } else if (theirs) {
                    difference = " is missing on the iPod: " + tag_difference::visible(*theirs) + " in the library";
                } else {
                    difference = " is missing on both";
                }
                out << separator << key_fields[slot] << difference;
                separator = "; ";
            }
            out << '\n';
        }
    }
}

// A time in the host's clock units as a person reads it, in UTC.
std::string utc_text(std::uint64_t host_time)
{
    constexpr std::uint64_t ticks_per_second = 10000000;
    constexpr std::int64_t seconds_1601_to_1970 = 11644473600LL;
    const auto unix_seconds =
        static_cast<std::time_t>(static_cast<std::int64_t>(host_time / ticks_per_second) - seconds_1601_to_1970);
    std::tm parts{};
#ifdef _WIN32
    const bool converted = gmtime_s(&parts, &unix_seconds) == 0;
#else
    const bool converted = gmtime_r(&unix_seconds, &parts) != nullptr;
#endif
    char text[32];
    if (!converted || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
        return std::to_string(host_time);
    return text;
}

} // namespace

void session::device_list()
{
    for (const profile_contents::device_mark& mark : m_ipods.marks()) {
        m_out << printable_text(mark.device) << ": " << (mark.name.empty() ? "no name" : quote_message(mark.name))
              << ", " << mark.tracks.size() << (mark.tracks.size() == 1 ? " track" : " tracks") << " known, ";
        if (mark.delivered_plays == 0)
            m_out << "no plays delivered";
        else
            m_out << mark.delivered_plays << (mark.delivered_plays == 1 ? " play" : " plays")
                  << " delivered, the latest played " << utc_text(mark.latest_delivered);
        if (mark.delivered_until != 0)
            m_out << "; before, every play up to " << utc_text(mark.delivered_until);
        m_out << '\n';
    }
}

void session::device_command(const arguments& args)
{
    constexpr const char* usage =
        "usage: device ID@TIME... | device TAG=VALUE... @TIME | device ipod FOLDER | device list | device forget IPOD";
    if (args.empty())
        fail(usage);
    // No ID@TIME token is a bare "ipod", "list" or "forget", so these forms cannot be taken
    // for another.
    if (args[0] == "ipod") {
        if (args.size() != 2)
            fail("usage: device ipod FOLDER");
        ipod_command(args[1]);
        return;
    }
    if (args[0] == "list") {
        if (args.size() != 1)
            fail("usage: device list");
        device_list();
        return;
    }
    if (args[0] == "forget") {
        if (args.size() != 2)
            fail("usage: device forget IPOD");
        const std::optional<std::string> forgotten = m_ipods.forget(args[1]);
        if (!forgotten)
            fail("no iPod " + quote_text(args[1]) + " is known (device list shows those that are)");
        m_out << "ipod: forgot " << printable_text(*forgotten) << "; its next import is a first one\n";
        return;
    }
    std::vector<device_manager::play> plays;
    // The tag form ends in an "@TIME" token of its own; an ID@TIME token has its ID before the
    // last '@'. A '=' says nothing here, since an ID may hold one.
    const std::string& last = args.back();
    if (!last.empty() && last[0] == '@' && last.find('@', 1) == std::string::npos) {
        if (args.size() < 2)
            fail(usage);
        std::vector<player_track::tag> tags;
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            add_tag(tags, args[i]);
        plays.push_back({track_tags(tags), parse_play_time(args.back().substr(1))});
    } else {
        for (const std::string& arg : args) {
            const std::size_t at = arg.rfind('@');
            // Tags without the trailing @TIME are the other form, missing its time.
            if (at == std::string::npos && arg.find('=') != std::string::npos)
                fail(usage);
            if (at == std::string::npos || at == 0)
                fail("expected ID@TIME, got " + quote_text(arg));
            const player_track* track = m_host->library().find(arg.substr(0, at));
            if (!track)
                fail("no track " + quote_text(arg.substr(0, at)));
            plays.push_back({track->stored_tags(), parse_play_time(arg.substr(at + 1))});
        }
    }
    m_devices->deliver(plays);
}

namespace {

// Whether the component takes a playlist of this name for its target: its comparison, from the
// host's shared library.
bool same_playlist_name(const std::string& name, const std::string& target)
{
    return stricmp_utf8_ex(name.data(), name.size(), target.data(), target.size()) == 0;
}

} // namespace

std::string session::why_flush_drops()
{
    // The component's flush writes nothing, and drops what it takes, in these cases.
    const stored_settings settings = current_settings();
    if (!settings.manage_enabled)
        return "managing is off (set manage on)";
    if (!settings.add_played && !settings.remove_played)
        return "adding and removing are both off (set add on)";
    const std::string& target = settings.target_playlist;
    for (const playlist_manager_impl::playlist& playlist : m_host->playlists().all()) {
        if (!playlist.name_unreadable && same_playlist_name(playlist.name, target))
            return {};
    }
    return target.empty() ? "no target playlist is set (set target NAME)"
                          : "no playlist is named " + quote_text(target) + ", the target";
}

void session::settle_ipod_plays(std::ostream& out, std::string_view prefix, bool queue_emptied)
{
    if (!m_ipods.has_in_flight())
        return;
    // What a flush did with the plays follows from the settings it ran with: those of now,
    // since a flush happens only inside a playback command or the quit.
    std::string dropped_because = m_unsettled_flush ? *m_unsettled_flush : why_flush_drops();
    if (m_page && !queue_emptied) {
        // The open page shows the count of its opening: the count is taken when it closes.
        m_unsettled_flush = std::move(dropped_because);
        return;
    }
    m_unsettled_flush.reset();
    // A flush that failed leaves the plays it did not write queued: they wait for the next.
    if (!queue_emptied && queued_device_plays() != 0)
        return;
    const std::size_t taken = m_ipods.flushed(dropped_because.empty());
    if (!dropped_because.empty()) {
        out << prefix << (taken == 1 ? "1 queued iPod play was" : std::to_string(taken) + " queued iPod plays were")
            << " dropped, not written: " << dropped_because << "; the next import offers "
            << (taken == 1 ? "it" : "them") << " again\n";
    }
}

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
    library_keys library;
    try {
        reading = ipod_reader::read_ipod(path_from_utf8(folder), stop, [&] { library = keys_of(m_host->library()); });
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
    m_ipods.take_over(read.folder_identity, read.identity);
    const ipod_deliveries::offer found = m_ipods.offered(read);
    const stored_settings settings = current_settings();
    const std::string played = "ipod: " + std::to_string(found.plays.size())
        + (found.plays.size() == 1 ? " track" : " tracks") + " played " + std::to_string(found.times)
        + (found.times == 1 ? " time" : " times")
        + (found.times > found.plays.size() ? " (each goes in once, at its last play)" : "");
    if (!settings.ipod_scrobble) {
        // Nothing is remembered either: an import after the setting is on finds the same plays.
        m_out << played
              << "; none delivered: the component's iPod setting is off. Take the plays with "
                 "\"set scrobble on\" and import again.\n";
        return;
    }
    // The tags go to the plays: what is remembered of a track is its id and numbers only.
    std::vector<device_manager::play> plays;
    plays.reserve(found.plays.size());
    for (const std::size_t i : found.plays)
        plays.push_back({std::move(read.tracks[i].tags), read.tracks[i].last_played});
    // Views into the plays' tags, which stay put from here on.
    std::vector<key_view> keys;
    keys.reserve(plays.size());
    for (const device_manager::play& play : plays)
        keys.push_back(key_view_of(play.tags));

    // The component queues exactly the plays whose five fields a library track has.
    std::vector<std::size_t> matched;
    std::vector<device_manager::play> unmatched;
    // Plays that several library tracks match: the component queues one of them.
    std::vector<std::pair<std::size_t, const std::vector<const player_track*>*>> several;
    std::string encoded;
    for (std::size_t n = 0; n < plays.size(); ++n) {
        const key_view& key = keys[n];
        if (complete(key))
            encode(key, encoded);
        const auto found_key = complete(key) ? library.find(encoded) : library.end();
        if (found_key == library.end()) {
            unmatched.push_back(plays[n]);
            continue;
        }
        matched.push_back(found.plays[n]);
        if (found_key->second.size() > 1)
            several.push_back({n, &found_key->second});
    }
    std::uint64_t queued = 0;
    if (!plays.empty()) {
        const std::uint64_t waiting_before = queued_device_plays();
        // A delivery that fails leaves nothing in flight and nothing remembered: the next
        // import offers its plays again.
        m_devices->deliver(plays);
        const std::uint64_t waiting_after = queued_device_plays();
        queued = waiting_after > waiting_before ? waiting_after - waiting_before : 0;
    }
    if (queued == matched.size())
        m_ipods.queued(read, matched);
    m_ipods.remember(read, found);

    m_out << played << ": " << queued << " queued, " << unmatched.size() << " without a library track";
    if (found.delivered_before != 0)
        m_out << ", " << found.delivered_before << " delivered before";
    if (found.in_flight != 0)
        m_out << ", " << found.in_flight << " queued already";
    m_out << '\n';
    if (read.play_counts_entries && *read.play_counts_entries < read.tracks.size()) {
        m_out << "ipod: the Play Counts file has " << *read.play_counts_entries << " entries for the database's "
              << read.tracks.size() << " tracks: the tracks past them have no plays in it\n";
    }
    if (found.repeated_ids != 0)
        m_out << "ipod: " << found.repeated_ids
              << " tracks of the database repeat an earlier one's id and were skipped\n";
    for (const auto& [n, tracks] : several) {
        const key_view& key = keys[n];
        m_out << "ipod:";
        for (std::size_t slot = 0; slot < key_fields.size(); ++slot)
            m_out << ' ' << key_fields[slot] << '=' << tag_difference::visible(*key[slot]);
        m_out << " matches " << tracks->size() << " library tracks, and the component queued one of them:";
        for (std::size_t i = 0; i < tracks->size(); ++i)
            m_out << (i == 0 ? " " : ", ") << printable_text((*tracks)[i]->id());
        m_out << '\n';
    }
    if (queued != matched.size()) {
        m_out << "ipod: the component queued " << queued << " of the " << matched.size()
              << " plays with a library track, and which ones cannot be told: none counts as delivered, and the "
                 "next import offers them again\n";
    }
    if (queued != 0) {
        if (const std::string dropped_because = why_flush_drops(); !dropped_because.empty())
            m_out << "ipod: the queued plays will not be written: " << dropped_because
                  << "; the flush drops them and the next import offers them again\n";
    }
    report_unmatched(m_out, m_host->library(), unmatched);
}
