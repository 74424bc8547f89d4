// The session's `library` command: its scan is in library_scan.cpp; here the listing, the search,
// and the gone tracks' listing and dropping.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string_view>

#include "media/tag_difference.h"
#include "profile/profile_text.h"
#include "services/player_host.h"
#include "session/session.h"
#include "session/session_command_support.h"
#include "text/quoted_text.h"
#include "text/script_syntax.h"
#include "text/utf8_path.h"

using session_commands::fail;
using session_commands::first_values;
using session_commands::key_fields;
using session_commands::names_no_file;

namespace {

constexpr const char* library_usage = "usage: library [TEXT] | library list [TEXT] | library scan FOLDER [THREADS] | "
                                      "library gone [FOLDER] | library drop-gone [FOLDER]";

// Whether `text` is in the track's ID or one of its tag values, under the host's case folding and
// in either Unicode normal form.
bool track_holds(const player_track& track, std::string_view text)
{
    bool found = tag_difference::holds_folded(track.id(), text);
    track.stored_tags().for_each([](std::string_view, std::size_t) {},
        [&](std::string_view, std::string_view value) { found = found || tag_difference::holds_folded(value, text); });
    return found;
}

void list_track(std::ostream& out, const player_track& track)
{
    out << profile_text::escape(track.id()) << '\t' << script_syntax::format_length(track.length());
    for (const std::optional<std::string>& value : first_values(track.stored_tags(), key_fields))
        out << '\t' << profile_text::escape(value.value_or(std::string()));
    if (names_no_file(track))
        out << "\tgone";
    out << '\n';
}

#ifdef _WIN32
constexpr std::string_view separators = "/\\";
#else
constexpr std::string_view separators = "/";
#endif

// The folder as a scan names its tracks: as given when it is absolute (or begins with a
// separator), else under the current folder; without a last separator. It need not exist: the
// drive of gone tracks may be away.
std::string folder_of(const std::string& text)
{
    std::string folder = text;
    const std::filesystem::path path = path_from_utf8(text);
    if (!path.is_absolute() && !text.empty() && separators.find(text.front()) == std::string_view::npos) {
        std::error_code error;
        folder = path_to_utf8(std::filesystem::absolute(path, error).lexically_normal());
        if (error)
            fail(text + ": " + error.message());
    }
    while (folder.size() > 1 && separators.find(folder.back()) != std::string_view::npos)
        folder.pop_back();
    return folder;
}

bool in_folder(const std::string& id, const std::optional<std::string>& folder)
{
    if (!folder)
        return true;
    if (separators.find(folder->back()) != std::string_view::npos)
        return id.starts_with(*folder);
    return id.size() > folder->size() && id.starts_with(*folder)
        && separators.find(id[folder->size()]) != std::string_view::npos;
}

} // namespace

void session::library_command(const arguments& args)
{
    if (!args.empty() && args[0] == "scan") {
        scan_command(args);
        return;
    }
    list_library(args);
}

void session::list_library(const arguments& args)
{
    // `library scan` alone is a scan without its folder, not a search for "scan": `library list
    // scan` is that, and `library list gone` a search for "gone".
    const std::string sub = args.empty() ? std::string() : args[0];
    if (sub == "gone" || sub == "drop-gone") {
        if (args.size() > 2)
            fail(library_usage);
        const std::optional<std::string> folder =
            args.size() == 2 ? std::optional<std::string>(folder_of(args[1])) : std::nullopt;
        library_manager_impl& library = m_host->library();
        std::vector<player_track*> gone;
        for (player_track* track : library.tracks()) {
            if (track->gone() && in_folder(track->id(), folder))
                gone.push_back(track);
        }
        if (sub == "gone") {
            for (const player_track* track : gone)
                list_track(m_out, *track);
            return;
        }
        // For good: the track leaves the library, and every playlist item that names it goes.
        playlist_manager_impl& playlists = m_host->playlists();
        std::size_t items = 0;
        for (player_track* track : gone) {
            std::size_t removed = 0;
            for (std::uint32_t p = 0; p < playlists.all().size(); ++p) {
                auto& list = playlists.at(p).items;
                const auto before = list.size();
                list.erase(
                    std::remove_if(list.begin(), list.end(), [&](const auto& item) { return item.track == track; }),
                    list.end());
                removed += before - list.size();
            }
            library.unlist(*track);
            items += removed;
            m_out << "dropped: " << printable_text(track->id()) << " (" << removed
                  << (removed == 1 ? " playlist item)\n" : " playlist items)\n");
        }
        m_out << "library drop-gone: " << gone.size() << (gone.size() == 1 ? " track" : " tracks") << " and " << items
              << (items == 1 ? " playlist item" : " playlist items") << " dropped\n";
        return;
    }
    const bool list = sub == "list";
    if (args.size() > 2 || (args.size() == 2 && !list) || (args.size() == 1 && sub == "scan"))
        fail(library_usage);
    const std::string text = args.empty() || (list && args.size() == 1) ? std::string() : args.back();
    for (const player_track* track : m_host->library().tracks()) {
        if (!text.empty() && !track_holds(*track, text))
            continue;
        list_track(m_out, *track);
    }
}
