#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/player_track.h"

// Reads the plays an iPod recorded since its last sync, from its database and its Play Counts
// file, with libgpod where the build has it. It only reads: nothing on the iPod changes.
namespace ipod_reader {

struct ipod_track {
    // The track's persistent id in the database, which stays across syncs.
    std::uint64_t dbid = 0;
    // Its plays in all, as the database counts them with those of the Play Counts file.
    std::uint32_t play_count = 0;
    // Its plays in the Play Counts file: those since the last sync.
    std::uint32_t recent_plays = 0;
    // Its last play, in the host's clock units (100 ns since 1601-01-01), as the iPod's own
    // wall clock shows it: the reader runs in UTC, and the import converts with the
    // computer's zone rules; 0 for none.
    std::uint64_t last_played = 0;
    // libgpod's media type bits (audio, movie, podcast, audiobook, music video, TV show...).
    std::uint32_t media_type = 0;
    // Where its tags are in the reading's tag_bytes (ipod_plays::tags_of gives them).
    std::size_t tags_at = 0;
    std::uint32_t tags_size = 0;
};

struct ipod_plays {
    // Names the iPod across mounts: its FireWire GUID, serial number or database id.
    std::string identity;
    // The name its owner gave it: the database's main playlist's.
    std::string name;
    // The name older players gave an iPod without a FireWire GUID: its folder's path.
    std::string folder_identity;
    // Every track of the database, in its order.
    std::vector<ipod_track> tracks;
    // The tags of every track, one after another in one buffer, which goes with the reading in
    // one step: an import builds the host's form only for the tracks it delivers.
    std::string tag_bytes;
    // A track's tags from the iPod's database, under the host's field names, one value each.
    track_tags tags_of(const ipod_track& track) const;
    // The Play Counts file's number of entries, where there is one.
    std::optional<std::uint32_t> play_counts_entries;
    // What libgpod and GLib said while reading, one message each: the first ones, and how many
    // more were left out.
    std::vector<std::string> log;
    std::uint64_t log_left_out = 0;
};

bool available() noexcept;

// "folder " and the folder's absolute path, with every link resolved where it exists.
std::string folder_identity(const std::filesystem::path& folder);

// How a read learns that the user asked the player to end: `requested` says so, and
// `wake_descriptor`, where it is not -1, becomes readable when it happens. `say`, where given,
// takes a line for the user while the read waits (a reader found stopped).
struct stop_check {
    std::function<bool()> requested;
    int wake_descriptor = -1;
    std::function<void(const std::string&)> say;
};

// What read_ipod throws when `stop` asked for the end: nothing was read.
struct stopped : std::runtime_error {
    stopped() : std::runtime_error("the import stopped before the iPod was read") {}
};

// Reads the iPod in a child process, tunetrail-ipod-reader beside the running program, so that
// a crash or a hang of libgpod on a damaged database ends that child only. Throws
// std::runtime_error when `folder` holds no readable iPod database (or a damaged Play Counts
// file, or one of its files is not a regular file), when the child crashes, is killed, ends
// with a failing status, answers other than in its form or longer than the database's size
// allows, or gives no answer within a time that grows with that size (time in which it or the
// player was stopped does not count); and in a build without libgpod. Throws `stopped` when
// `stop` asks for the end (the child is ended first). A reader found stopped is told through
// `stop.say` and waited for. `meanwhile`, where given, runs once while the child reads, for work
// of the caller's that does not need the answer.
ipod_plays read_ipod(
    const std::filesystem::path& folder, const stop_check& stop, const std::function<void()>& meanwhile = {});

// Unix seconds as the host's clock units.
std::uint64_t host_time_from_unix(std::int64_t seconds) noexcept;

} // namespace ipod_reader
