// The session's library and playlist commands: track, playlist, playlists and show (`library`
// is in session_library.cpp).
#include "session/session.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <string_view>

#include "profile/profile_text.h"
#include "services/player_host.h"
#include "text/script_syntax.h"
#include "session/session_command_support.h"
#include "text/quoted_text.h"

using session_commands::add_tag;
using session_commands::expect_count;
using session_commands::fail;
using session_commands::fail_seconds;
using session_commands::names_no_file;

namespace {

// Looks for space, tab, carriage return and line feed only; other whitespace characters pass.
bool holds_blanks(const std::string& text) noexcept
{
    return text.find_first_of(" \t\r\n") != std::string::npos;
}

} // namespace

// Turns what the user typed, either [N] or a name, into a position in the playlist list. It never
// returns a "not found" value: a reference that matches nothing ends in fail, so callers pass the
// result straight to at().
std::uint32_t session::playlist_index(const std::string& reference) const
{
    const playlist_manager_impl& playlists = m_host->playlists();
    const std::string_view view(reference);
    // The first non-digit after the opening bracket must be the closing one. In "[12]" that is
    // position 3, the last, so it is an index; in "[1a]" it is position 2, so the whole text is
    // looked up as a name, as is "[]", which is too short.
    if (view.size() > 2 && view.front() == '[' && view.back() == ']'
        && view.find_first_not_of("0123456789", 1) == view.size() - 1) {
        const std::optional<std::uint64_t> index = script_syntax::parse_unsigned(view.substr(1, view.size() - 2));
        // Digits alone do not make a usable index: the number may fail to parse or lie past the
        // last playlist. Neither case falls back to a name, so a playlist actually called "[7]"
        // can be reached only by its index.
        if (!index || *index >= playlists.all().size())
            fail("no playlist at index " + quote_text(reference));
        return static_cast<std::uint32_t>(*index);
    }
    const std::uint32_t index = playlists.find(reference);
    if (index == pfc_infinite)
        fail("no playlist named " + quote_text(reference));
    return index;
}

void session::track_command(const arguments& args)
{
    constexpr const char* usage = "usage: track ID TAG=VALUE... length=SECONDS";
    if (args.empty())
        fail(usage);
    const std::string& id = args[0];
    if (id.empty())
        fail("a track ID cannot be empty");
    if (holds_blanks(id))
        fail("a track ID is a word without spaces");
    if (m_host->library().find(id))
        fail("track " + quote_text(id) + " exists already");
    // Tags and length are gathered first and the library is touched only at the end, so a bad
    // argument leaves no half-made track.
    std::vector<player_track::tag> tags;
    std::optional<double> length;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. For "length=12.5" the seven characters of the prefix are cut and "12.5" is
        // parsed.
        if (args[i].rfind("length=", 0) == 0) {
            if (length)
                fail("length given twice");
            length = script_syntax::parse_length(args[i].substr(7));
            if (!length)
                fail_seconds(args[i].substr(7));
        } else {
            add_tag(tags, args[i]);
        }
    }
    if (!length)
        fail(std::string("missing length=SECONDS; ") + usage);
    m_host->library().add(id, std::move(tags), *length);
}

void session::playlist_command(const arguments& args)
{
    constexpr const char* usage = "usage: playlist new NAME | add NAME ID... | rename OLD NEW | delete NAME";
    const std::string sub = args.empty() ? std::string() : args[0];
    playlist_manager_impl& playlists = m_host->playlists();
    if (sub == "new" && args.size() == 2) {
        // As in the host, names need not be unique.
        playlists.create(args[1]);
    } else if (sub == "add" && args.size() >= 3) {
        const std::uint32_t index = playlist_index(args[1]);
        // All IDs are resolved before the first item is appended, so one unknown ID leaves the
        // playlist unchanged. An ID given twice is added twice.
        std::vector<player_track*> tracks;
        for (std::size_t i = 2; i < args.size(); ++i) {
            player_track* track = m_host->library().find(args[i]);
            if (!track)
                fail("no track " + quote_text(args[i]));
            tracks.push_back(track);
        }
        for (player_track* track : tracks)
            playlists.at(index).items.push_back({.track = track, .selected = false});
    } else if (sub == "rename" && args.size() == 3) {
        playlists.at(playlist_index(args[1])).name = args[2];
    } else if (sub == "delete" && args.size() == 2) {
        playlists.remove(playlist_index(args[1]));
    } else {
        fail(usage);
    }
}

void session::show_command(const arguments& args)
{
    expect_count(args, 1, "show NAME");
    const auto& items = m_host->playlists().at(playlist_index(args[0])).items;
    for (std::size_t position = 0; position < items.size(); ++position) {
        // Positions count from zero; a third column appears only for tracks that names_no_file
        // picks out.
        m_out << position << '\t' << profile_text::escape(items[position].track->id());
        if (names_no_file(*items[position].track))
            m_out << "\tgone";
        m_out << '\n';
    }
}

void session::playlists_command(const arguments& args)
{
    expect_count(args, 0, "playlists");
    const auto& all = m_host->playlists().all();
    // The first column is the number that playlist_index accepts in brackets, which tells apart
    // playlists sharing a name.
    for (std::size_t index = 0; index < all.size(); ++index)
        m_out << index << '\t' << profile_text::escape(all[index].name) << '\t' << all[index].items.size() << '\n';
}
