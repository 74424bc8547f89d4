#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/player_track.h"

// Reads the audio files of a music folder for the library, as a host's media library does.
// Built with TagLib where the build has it; elsewhere walk_music_folder throws, saying so.
namespace media_scan {

// The version of the rules by which a file is taken as a track. A track read under older rules
// is read again by the next scan, so that what the rules now refuse leaves the library.
inline constexpr unsigned rules_version = 1;

// A file or folder the scan could not take, with the system's or the rules' reason.
struct problem {
    std::string path;
    std::string reason;
};

// An audio file the walk found: its absolute path, links resolved, and what the system says of
// it (the stamp's rules are left at 0).
struct found_file {
    std::string path;
    player_track::file_stamp stamp;
};

// Everything under a folder, accounted for.
struct folder_contents {
    // The folder's own absolute path, which begins the path of each file in it.
    std::string root;
    // The files of the formats TagLib reads, in name order, folder by folder.
    std::vector<found_file> files;
    // What could not be reached: a folder that cannot be listed, an entry that cannot be looked
    // at (a path past the system's limit, a folder listed but not entered).
    std::vector<problem> unreachable;
    // Files of audio formats TagLib cannot read, by their extension in lower case (".dsf").
    std::map<std::string, std::size_t> other_formats;
    // Links that lead nowhere, out of the folder, or back to what the walk has already met.
    std::size_t skipped = 0;
    // Entries of any kind met, links and folders included: 0 for an empty folder.
    std::size_t entries = 0;
    // The walk was asked to stop before its end.
    bool stopped = false;
};

// One audio file as a library track: its tags under the host's field names, every value in
// order, and its length in seconds.
struct scanned_file {
    std::vector<player_track::tag> tags;
    double length = 0.0;
};

// What reading one file gave: the track, or the reason there is none. `not_audio` when TagLib
// took the file but the rules refuse it (no sample rate, no channels, no length, or a length far
// too long for its size): what a zero-byte or random file with an audio file's name gives.
struct read_outcome {
    std::optional<scanned_file> file;
    std::string reason;
    bool not_audio = false;
};

// Whether this build can scan at all.
bool available() noexcept;

// Lists `folder` and everything under it, in name order. Links are followed only to what lies
// inside the folder, each file and folder once. `go_on` is asked before each folder, with the
// count of audio files found so far; false stops the walk. `found`, where given, is told of each
// audio file as the walk adds it, with its index in `files`, so that its reading can begin while
// the walk goes on. Throws std::runtime_error when `folder` is not a folder, or in a build
// without TagLib.
folder_contents walk_music_folder(const std::filesystem::path& folder, const std::function<bool(std::size_t)>& go_on,
    const std::function<void(std::size_t, const found_file&)>& found = {});

// Reads one file of `size` bytes with TagLib, in this process: what the tag reader helper does
// for the scan (see media/tag_readers.h), which never runs TagLib itself.
read_outcome read_audio_file(const std::string& path, std::uint64_t size);

// Appends `values` to the field named exactly `field`, or adds the field at the end.
void add_values(std::vector<player_track::tag>& tags, const std::string& field, std::vector<std::string> values);

// ID3, APEv2 and MP4 keep a track or disc "number/total" in one field: the number under `field`
// (TRACKNUMBER or DISCNUMBER), the total under TOTALTRACKS or TOTALDISCS, each part as written.
// Other fields, and values without a '/', are added as they are.
void add_number_pair_field(
    std::vector<player_track::tag>& tags, const std::string& field, const std::vector<std::string>& values);

} // namespace media_scan
