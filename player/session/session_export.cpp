// `export PLAYLIST FILE`: a playlist written as M3U to a file of the user's.
#include "session/session.h"

#include <array>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string_view>
#include <system_error>

#include "media/m3u_export.h"
#include "profile/atomic_file.h"
#include "services/player_host.h"
#include "session/session_command_support.h"
#include "text/quoted_text.h"
#include "text/utf8_path.h"
#include "text/windows_names.h"

using session_commands::expect_count;
using session_commands::first_values;
using session_commands::names_no_file;

namespace {

// What an exported playlist shows of a track.
constexpr std::array<std::string_view, 2> display_fields = {"ARTIST", "TITLE"};

// Whether `folder` is `profile` or lies inside it, however either is spelled: the same folder
// on the disk, reached through links, another case or another mount.
bool inside(const std::filesystem::path& folder, const std::filesystem::path& profile)
{
    std::error_code error;
    for (std::filesystem::path at = folder;; at = at.parent_path()) {
        if (std::filesystem::equivalent(at, profile, error))
            return true;
        if (at == at.parent_path())
            return false;
    }
}

} // namespace

// Every check of the path the user gave, before anything is read or written: the file that is
// written in the end (links followed), which is a file or nothing yet, in a folder that exists
// outside the profile. Each refusal names the path as given.
std::filesystem::path session::export_destination(const std::string& given) const
{
    std::string named = given;
#ifdef _WIN32
    // Before anything is written: Windows would open a device, or write another name.
    if (const std::optional<std::string> reason = windows_names::refusal(given))
        throw path_error(given, "refused: " + *reason);
    // The C++ library cannot resolve a "\\?\" path's folder; without the prefix it names the same
    // file, and one past MAX_PATH gets it back below.
    named = windows_names::plain_form(given);
#endif
    std::filesystem::path file = atomic_file::follow_links(path_from_utf8(named), given);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    // Renamed over, a folder or a device would be gone.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw path_error(given, "not a file");
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    if (std::filesystem::status(folder, error).type() == std::filesystem::file_type::not_found)
        throw path_error(given, "its folder does not exist");
    const std::filesystem::path resolved = std::filesystem::canonical(folder, error);
    if (error)
        throw path_error(given, error.message());
    // The profile's files are written by its save alone, and a list written over one would be
    // taken for the library at the next start.
    if (inside(resolved, m_options.profile_folder))
        throw path_error(given, "inside the profile folder, which only the player's save writes");
#ifdef _WIN32
    // Past MAX_PATH (260 units, the temporary name's suffix of 21 included) only the long form
    // reaches the file.
    const std::filesystem::path full = std::filesystem::absolute(file, error);
    if (!error && full.native().size() + 21 >= 260)
        file = path_from_utf8(windows_names::long_form(path_to_utf8(full)));
#endif
    return file;
}

void session::export_command(const arguments& args)
{
    expect_count(args, 2, "export PLAYLIST FILE");
    const std::filesystem::path file = export_destination(args[1]);
    std::vector<m3u_export::entry> entries;
    std::size_t gone = 0;
    for (const playlist_manager_impl::item& item : m_host->playlists().at(playlist_index(args[0])).items) {
        const player_track& track = *item.track;
        auto [artist, title] = first_values(track.stored_tags(), display_fields);
        entries.push_back({track.id(), track.length(), std::move(artist).value_or(std::string()),
            std::move(title).value_or(std::string()), names_no_file(track)});
        gone += entries.back().gone;
    }
    // Whole or not at all: a playlist cut short would pass for the history.
    atomic_file::replace_user_file(file, m3u_export::text(entries), args[1]);
    if (gone != 0)
        m_err << path_message(args[1],
            std::to_string(gone) + (gone == 1 ? " entry names" : " entries name")
                + " no file; each is written after a \"" + m3u_export::gone_comment + "\" line")
              << '\n';
}
