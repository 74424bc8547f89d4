// The session's commands on real files: library (its scan is in session_scan.cpp) and export.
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
#include "media/m3u_export.h"
#include "media/media_scan.h"
#include "services/player_host.h"
#include "session/session_command_support.h"

using session_commands::expect_count;
using session_commands::fail;
using session_commands::first_values;

namespace {

// What an exported playlist shows of a track.
constexpr std::array<std::string_view, 2> display_fields = {"ARTIST", "TITLE"};

} // namespace

void session::library_command(const arguments& args)
{
    if (args.empty() || args[0] != "scan")
        fail("usage: library scan FOLDER [THREADS]");
    scan_command(args);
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
