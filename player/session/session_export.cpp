// `export PLAYLIST FILE`: a playlist written as M3U to a file of the user's.
#include "session/session.h"

#include <array>
#include <ostream>
#include <string_view>

#include "media/m3u_export.h"
#include "services/player_host.h"
#include "session/export_file.h"
#include "session/session_command_support.h"
#include "text/quoted_text.h"
#include "text/utf8_path.h"

using session_commands::expect_count;
using session_commands::first_values;
using session_commands::names_no_file;

namespace {

// What an exported playlist shows of a track.
constexpr std::array<std::string_view, 2> display_fields = {"ARTIST", "TITLE"};

} // namespace

void session::export_command(const arguments& args)
{
    expect_count(args, 2, "export PLAYLIST FILE");
    // Every check of the path comes before anything is read or written; the folder it checks is
    // the one written in (see export_file.h).
    export_file file(args[1], m_options.profile_folder);
    std::vector<m3u_export::entry> entries;
    for (const playlist_manager_impl::item& item : m_host->playlists().at(playlist_index(args[0])).items) {
        const player_track& track = *item.track;
        auto [artist, title] = first_values(track.stored_tags(), display_fields);
        entries.push_back({track.id(), track.length(), std::move(artist).value_or(std::string()),
            std::move(title).value_or(std::string()), names_no_file(track)});
    }
    const m3u_export::playlist_text list = m3u_export::text(entries);
    // Whole or not at all: a playlist cut short would pass for the history.
    file.replace(list.text);
    std::size_t gone = 0;
    std::size_t next_left_out = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (next_left_out < list.left_out.size() && list.left_out[next_left_out] == i) {
            ++next_left_out;
            m_err << path_message(args[1],
                "left out " + quote_message(entries[i].location)
                    + ": its path holds a line break, which an M3U "
                      "playlist cannot hold")
                  << '\n';
        } else if (entries[i].gone) {
            ++gone;
        }
    }
    if (gone != 0)
        m_err << path_message(args[1],
            std::to_string(gone) + (gone == 1 ? " entry names" : " entries name")
                + " no file; each is written after a \"" + m3u_export::gone_comment + "\" line")
              << '\n';
    if (const std::size_t left = list.left_out.size(); left != 0)
        throw path_error(args[1],
            "written without the " + (left == 1 ? std::string("track") : std::to_string(left) + " tracks")
                + " named above; the other " + std::to_string(entries.size() - left) + " are in it");
}
