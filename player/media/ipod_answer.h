#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/ipod_reader.h"

// What the iPod reader helper (tunetrail-ipod-reader) hands the player on its standard output,
// and the checks of the Play Counts file, which need no libgpod. The answer is the line
// "tunetrail-ipod-reader 2\n", then records: a kind byte, a 32-bit little-endian length and
// that many bytes. Its kinds: the iPod's identity and its name; one per track of the database; a line of
// GLib's log (the first most_log_lines of them, then a count of those left out); the Play Counts
// file's number of entries; or instead of the iPod's records a failure's message; and last an
// end record with the number of track records. The reader writes each record as it builds it,
// so log lines may come anywhere before the end. Every byte is checked, so that a damaged answer
// fails the import and reads nothing.
namespace ipod_answer {

inline constexpr std::string_view magic = "tunetrail-ipod-reader 2\n";

// The record kinds.
inline constexpr char kind_identity = 'I';
inline constexpr char kind_track = 'T';
inline constexpr char kind_name = 'N';
inline constexpr char kind_log = 'W';
inline constexpr char kind_play_counts = 'C';
inline constexpr char kind_failure = 'X';
inline constexpr char kind_log_left_out = 'M';
inline constexpr char kind_end = 'E';

// The tags a track record may hold, by their index in this list.
inline constexpr std::string_view track_fields[] = {"TITLE", "ARTIST", "ALBUM", "TRACKNUMBER", "DISCNUMBER",
    "TOTALTRACKS", "TOTALDISCS", "ALBUMARTIST", "GENRE", "COMPOSER", "DATE", "COMMENT"};

// The longest text a record holds; the longest log line and the most of them an answer holds.
inline constexpr std::size_t longest_text = 1U << 20;
inline constexpr std::size_t longest_log_line = 4096;
inline constexpr std::size_t most_log_lines = 100;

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
// is kept. A log line is cut to longest_log_line bytes, at a character's start.
void add_text(std::string& answer, char kind, std::string_view text);
void add_log_left_out(std::string& answer, std::uint64_t count);
void add_track(std::string& answer, const track_values& track);
void add_track(std::string& answer, const ipod_reader::ipod_track& track, const track_tags& tags);
void add_play_counts(std::string& answer, std::uint32_t entries);
void add_end(std::string& answer, std::uint64_t tracks);

struct reading {
    ipod_reader::ipod_plays plays;
    // The helper's own failure (an unreadable database), to report as it stands.
    std::optional<std::string> failure;
};

// Reads an answer as it comes, record by record: bytes read into room() are handed to take(),
// which checks and parses every record they complete. Only the record being read is held, so the
// answer is never kept whole beside what is parsed from it, and a damage is seen when it arrives.
class answer_parser {
public:
    // Where the next bytes go: never empty.
    std::span<char> room();
    // `count` bytes have arrived at the start of room(); false once the answer is damaged.
    bool take(std::size_t count);
    // True once the end record is read.
    bool ended() const noexcept { return m_ended; }
    std::uint64_t received() const noexcept { return m_received; }
    const std::string& fault() const noexcept { return m_fault; }
    // The log lines read so far.
    const std::vector<std::string>& log() const noexcept { return m_result.plays.log; }
    // After the answer's last byte: what it read, or nothing with fault() saying what is wrong.
    std::optional<reading> finish();

private:
    bool fail(std::string fault);
    bool record(char kind, std::string_view payload);

    std::vector<char> m_buffer;
    // The bytes not parsed yet are m_buffer[m_begin, m_end).
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    std::uint64_t m_received = 0;
    bool m_has_magic = false;
    bool m_ended = false;
    bool m_has_identity = false;
    bool m_has_name = false;
    bool m_has_play_counts = false;
    bool m_has_left_out = false;
    reading m_result;
    std::string m_fault;
};

// The answer read, or nothing with `fault` saying what is wrong with it.
std::optional<reading> parse(std::string_view answer, std::string& fault);

// The Play Counts file's entries, after the checks that libgpod lacks: it passes over a file
// without its header (and the plays then read as none), and fails on one shorter than its
// header says, leaking what it read. Throws std::runtime_error naming `where`.
std::uint32_t check_play_counts(std::string_view bytes, const std::string& where);

} // namespace ipod_answer
