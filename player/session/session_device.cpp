// The `device` command: plays delivered as the portable-device manager does, its parser of the
// other forms (the iPod import is in ipod_import.cpp), the iPods the profile knows (device list
// and device forget), and what becomes of iPod plays at a flush.
#include "session/session.h"

#include <optional>
#include <ostream>
#include <string_view>

#include "services/device_manager.h"
#include "services/player_host.h"
#include "text/script_syntax.h"
#include "session/session_command_support.h"
#include "text/quoted_text.h"
#include "profile/stored_settings.h"
#include "host/stricmp_utf8.h"

using session_commands::add_tag;
using session_commands::fail;
using session_commands::utc_text;

namespace {

std::uint64_t parse_play_time(const std::string& text)
{
    const std::optional<std::uint64_t> time = script_syntax::parse_unsigned(text);
    if (!time)
        fail("bad play time " + quote_text(text) + ": expected an unsigned 64-bit decimal");
    return *time;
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
        if (!mark.waiting.empty())
            m_out << "; " << mark.waiting.size() << (mark.waiting.size() == 1 ? " play waits" : " plays wait")
                  << " for a library track";
        m_out << '\n';
    }
}

void session::device_command(const arguments& args)
{
    constexpr const char* usage =
        "usage: device ID@TIME... | device TAG=VALUE... @TIME | device ipod FOLDER | device list | device waiting | "
        "device forget IPOD";
    if (args.empty())
        fail(usage);
    // No ID@TIME token is a bare "ipod", "list", "waiting" or "forget", so these forms cannot be taken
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
    if (args[0] == "waiting") {
        if (args.size() != 1)
            fail("usage: device waiting");
        device_waiting();
        return;
    }
    if (args[0] == "forget") {
        if (args.size() != 2)
            fail("usage: device forget IPOD");
        const std::vector<std::string> named = m_ipods.named(args[1]);
        if (named.empty())
            fail("no iPod " + quote_text(args[1]) + " is known (device list shows those that are)");
        if (named.size() > 1) {
            std::string list;
            for (const std::string& identity : named)
                list += (list.empty() ? "" : ", ") + printable_text(identity);
            fail("the name " + quote_text(args[1]) + " is shared by " + std::to_string(named.size()) + " iPods: " + list
                + "; forget one by its identity");
        }
        m_ipods.forget(named.front());
        m_out << "ipod: forgot " << printable_text(named.front()) << "; its next import is a first one\n";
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
