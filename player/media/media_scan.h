#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "services/player_track.h"

// Reads the audio files of a music folder for the library, as a host's media library does.
// Built with TagLib where the build has it; elsewhere scan_music_folder throws, saying so.
namespace media_scan {

// One audio file as a library track: its absolute path (symbolic links resolved) for an ID, its
// tags under the host's field names, every value in order, and its length in seconds.
struct scanned_file {
    std::string id;
    std::vector<player_track::tag> tags;
    double length = 0.0;
};

class scan_observer {
public:
    virtual void found(scanned_file& file) = 0;
    // A file or folder that could not be read; the scan goes on.
    virtual void unreadable(const std::string& path, const std::string& reason) = 0;
    // Called after each audio file, with the count so far.
    virtual void progress(std::size_t files) = 0;

protected:
    ~scan_observer() = default;
};

// Whether this build can scan at all.
bool available() noexcept;

// Reads every audio file (by the extensions TagLib reads) under `folder`, in name order, into
// `observer`. Links are followed only to what lies inside the folder, each file and folder once.
// Returns the folder's own absolute path, which begins the ID of each file in it. Throws
// std::runtime_error when `folder` is not a readable folder, or in a build without TagLib.
std::string scan_music_folder(const std::filesystem::path& folder, scan_observer& observer);

// Appends `values` to the field named exactly `field`, or adds the field at the end.
void add_values(std::vector<player_track::tag>& tags, const std::string& field, std::vector<std::string> values);

// ID3 and MP4 keep a track or disc "number/total" in one frame: the number under `field`
// (TRACKNUMBER or DISCNUMBER), the total under TOTALTRACKS or TOTALDISCS, each part as written.
// Other fields, and values without a '/', are added as they are.
void add_number_pair_field(
    std::vector<player_track::tag>& tags, const std::string& field, const std::vector<std::string>& values);

} // namespace media_scan
