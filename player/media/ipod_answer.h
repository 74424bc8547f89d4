#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "media/ipod_reader.h"

// What the iPod reader helper (tunetrail-ipod-reader) hands the player on its standard output,
// and the checks of the Play Counts file, which need no libgpod. The answer is the line
// "tunetrail-ipod-reader 2\n", then records: a kind byte, a 32-bit little-endian length and
// that many bytes. Its kinds: the iPod's identity and its name; one per track of the database; a line of
// GLib's log; the Play Counts file's number of entries; or instead of all that a failure's
// message; and last an end record with the number of track records. Every byte is checked, so
// that a damaged answer fails the import and reads nothing.
namespace ipod_answer {

inline constexpr std::string_view magic = "tunetrail-ipod-reader 2\n";

// The record kinds.
inline constexpr char kind_identity = 'I';
inline constexpr char kind_track = 'T';
inline constexpr char kind_name = 'N';
inline constexpr char kind_log = 'W';
inline constexpr char kind_play_counts = 'C';
inline constexpr char kind_failure = 'X';
inline constexpr char kind_end = 'E';

// The tags a track record may hold, by their index in this list.
inline constexpr std::string_view track_fields[] = {"TITLE", "ARTIST", "ALBUM", "TRACKNUMBER", "DISCNUMBER",
    "TOTALTRACKS", "TOTALDISCS", "ALBUMARTIST", "GENRE", "COMPOSER", "DATE", "COMMENT"};

// The longest text a record holds, and the most bytes an answer may have.
inline constexpr std::size_t longest_text = 1U << 20;
inline constexpr std::size_t longest_answer = std::size_t{1} << 30;

// One track's values as a track record holds them: its tags by their place in track_fields.
struct track_values {
    std::uint64_t dbid = 0;
    std::uint32_t play_count = 0;
    std::uint32_t recent_plays = 0;
    std::uint64_t last_played = 0;
    std::uint32_t media_type = 0;
    std::array<std::optional<std::string_view>, std::size(track_fields)> tags;
};

// Appends one record; a tag of no known field is left out, and of a field's values the first
// is kept.
void add_text(std::string& answer, char kind, std::string_view text);
void add_track(std::string& answer, const track_values& track);
void add_track(std::string& answer, const ipod_reader::ipod_track& track);
void add_play_counts(std::string& answer, std::uint32_t entries);
void add_end(std::string& answer, std::uint64_t tracks);

struct reading {
    ipod_reader::ipod_plays plays;
    // The helper's own failure (an unreadable database), to report as it stands.
    std::optional<std::string> failure;
};

// The answer read, or nothing with `fault` saying what is wrong with it.
std::optional<reading> parse(std::string_view answer, std::string& fault);

// The Play Counts file's entries, after the checks that libgpod lacks: it passes over a file
// without its header (and the plays then read as none), and fails on one shorter than its
// header says, leaking what it read. Throws std::runtime_error naming `where`.
std::uint32_t check_play_counts(std::string_view bytes, const std::string& where);

} // namespace ipod_answer
