// The session's deliveries from the portable-device manager: device, and device ipod.
#include "session/session.h"

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <set>
#include <string_view>

#include "media/ipod_reader.h"
#include "services/device_manager.h"
#include "services/player_host.h"
#include "text/script_syntax.h"
#include "session/session_command_support.h"
#include "text/quoted_text.h"
#include "text/utf8_path.h"
#include "profile/stored_settings.h"

using session_commands::add_tag;
using session_commands::fail;
using session_commands::first_values;
using session_commands::key_fields;

namespace {

std::uint64_t parse_play_time(const std::string& text)
{
    const std::optional<std::uint64_t> time = script_syntax::parse_unsigned(text);
    if (!time)
        fail("bad play time " + quote_text(text) + ": expected an unsigned 64-bit decimal");
    return *time;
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

void session::device_command(const arguments& args)
{
    constexpr const char* usage = "usage: device ID@TIME... | device TAG=VALUE... @TIME | device ipod FOLDER";
    if (args.empty())
        fail(usage);
    // No ID@TIME token is a bare "ipod", so this form cannot be taken for another.
    if (args[0] == "ipod") {
        if (args.size() != 2)
            fail("usage: device ipod FOLDER");
        ipod_command(args[1]);
        return;
    }
    std::vector<device_manager::play> plays;
    // The tag form ends in an "@TIME" token of its own; an ID@TIME token has its ID before the
    // last '@'. A '=' says nothing here, since an ID may hold one.
    const std::string& last = args.back();
    if (!last.empty() && last[0] == '@' && last.find('@', 1) == std::string::npos) {
        if (args.size() < 2)
            fail(usage);
        device_manager::play play;
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            add_tag(play.tags, args[i]);
        play.played_at = parse_play_time(args.back().substr(1));
        plays.push_back(std::move(play));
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
            plays.push_back({track->tags(), parse_play_time(arg.substr(at + 1))});
        }
    }
    m_devices->deliver(plays);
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
