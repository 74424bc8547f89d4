#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Real audio files and iPod folders made from nothing, for the tests and the demo: a few seconds
// of silence in the smallest valid file of each format, tagged through TagLib, and iPod folders
// whose database libgpod writes, with a Play Counts file written here after its layout.
namespace sample_media {

enum class audio_format { wav, mp3, flac, ogg_vorbis, opus, mp4, wavpack, musepack };

struct format_info {
    audio_format format;
    const char* extension;
};
inline constexpr format_info all_formats[] = {{audio_format::wav, ".wav"}, {audio_format::mp3, ".mp3"},
    {audio_format::flac, ".flac"}, {audio_format::ogg_vorbis, ".ogg"}, {audio_format::opus, ".opus"},
    {audio_format::mp4, ".m4a"}, {audio_format::wavpack, ".wv"}, {audio_format::musepack, ".mpc"}};

using tag_list = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The bytes of a file of `seconds` of silence (whole seconds; at least one).
std::string silent_audio(audio_format format, unsigned seconds);

// The bytes of an 8 kHz mono 16-bit WAV file of `frames` sample frames of silence: a length
// that need not be whole seconds (12 000 frames are 1.5 s).
std::string silent_wav_frames(std::uint32_t frames);

// Writes the silent file to `path` and then sets `tags` (TagLib's property names) through TagLib.
// Throws std::runtime_error when TagLib does not take the file or its tags.
void write_audio(const std::filesystem::path& path, audio_format format, unsigned seconds, const tag_list& tags);
// The same with the file's bytes given.
void write_audio_bytes(const std::filesystem::path& path, const std::string& bytes, const tag_list& tags);

struct ipod_track {
    std::string title;
    std::string artist;
    std::string album;
    int track_number = 0;
    int disc_number = 0;
    // Plays since the last sync, and the last one's time (Play Counts): seconds since 1970 on
    // the iPod's own wall clock, which the player reads in the computer's zone.
    std::uint32_t plays = 0;
    std::int64_t last_played = 0;
    // libgpod's media type; 0 leaves libgpod's own (audio).
    std::uint32_t media_type = 0;
};

// Lays out an iPod folder with libgpod and writes a database of `tracks`; with `firewire_guid`
// or `serial`, its SysInfo names the device by them. Writes the Play Counts file when any track
// has plays.
void make_ipod(const std::filesystem::path& folder, const std::vector<ipod_track>& tracks,
    const std::string& firewire_guid = {}, const std::string& serial = {});

// The Play Counts entries of `tracks`, in their order: each one's plays and last play.
std::vector<std::pair<std::uint32_t, std::int64_t>> play_counts_of(const std::vector<ipod_track>& tracks);

// Writes the iPod's Play Counts file: a "mhdp" header, then per track in the database's order
// its plays and last play time (converted to seconds since 1904), bookmark and rating zero.
void write_play_counts(
    const std::filesystem::path& folder, const std::vector<std::pair<std::uint32_t, std::int64_t>>& entries);

// The database's play counts set to `counts`, in its order, and the Play Counts file gone: an iPod
// restored, whose counts start again.
void set_play_counts(const std::filesystem::path& folder, const std::vector<std::uint32_t>& counts);

// Another program's sync: folds the Play Counts file into the database, as libgpod reads it,
// adds `later` plays to each track in the database's order (its count, and its last play in Unix
// seconds on its clock) as made on the iPod after the file was written, writes the database and deletes the file.
void sync_ipod(const std::filesystem::path& folder, const std::vector<std::pair<std::uint32_t, std::int64_t>>& later);

} // namespace sample_media
