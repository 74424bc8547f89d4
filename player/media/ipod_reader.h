#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "services/player_track.h"

// Reads the plays an iPod recorded since its last sync, from its database and its Play Counts
// file, with libgpod where the build has it. It only reads: nothing on the iPod changes.
namespace ipod_reader {

struct ipod_play {
    // The track's tags from the iPod's database, under the host's field names.
    std::vector<player_track::tag> tags;
    // The last play since the sync, in the host's clock units (100 ns since 1601-01-01 UTC).
    std::uint64_t played_at = 0;
};

struct ipod_plays {
    // Names the iPod across mounts: its FireWire GUID when its SysInfo has one, else its folder.
    std::string identity;
    // One per track played since the last sync, in the database's order.
    std::vector<ipod_play> plays;
};

bool available() noexcept;

// Throws std::runtime_error when `folder` holds no readable iPod database (or a damaged Play
// Counts file), or in a build without libgpod.
ipod_plays read_ipod(const std::filesystem::path& folder);

// Unix seconds as the host's clock units.
std::uint64_t host_time_from_unix(std::int64_t seconds) noexcept;

} // namespace ipod_reader
