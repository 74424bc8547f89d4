#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media/media_scan.h"

// What the player and its tag reader helper (tunetrail-tag-reader) say to each other. The
// player writes files to read on the reader's standard input, each a record: the kind 'F', a
// 32-bit little-endian length and that many bytes (the file's size in 64 bits, then its path).
// The reader answers on its standard output with the line "tunetrail-tag-reader 1\n", then one
// record of the same framing a file, in the order asked: a track (its length's 64 bits, then its
// tags), a file the rules refuse as not audio, or an unreadable one, each with its reason. Every
// byte is checked: an answer out of its form is the reader's fault, not a file's track.
namespace tag_reader_answer {

inline constexpr std::string_view magic = "tunetrail-tag-reader 1\n";

inline constexpr char kind_file = 'F';
inline constexpr char kind_track = 'T';
inline constexpr char kind_not_audio = 'N';
inline constexpr char kind_unreadable = 'U';

// The most bytes one record may have: far more than any file's tags TagLib returns.
inline constexpr std::size_t longest_record = std::size_t{1} << 28;

// Appends the request for one file.
void add_file(std::string& requests, std::string_view path, std::uint64_t size);

// The next request off the front of `bytes`, taken off it: the path and size; nothing when the
// request is not whole yet, or `fault` set when it is out of form.
struct file_request {
    std::string path;
    std::uint64_t size = 0;
};
std::optional<file_request> take_file(std::string_view& bytes, std::string& fault);

// Appends the answer for one file (the reader writes the magic line once, before the first).
void add_outcome(std::string& answer, const media_scan::read_outcome& outcome);

// Takes the magic line, then each whole answer off the front of `bytes` in turn; `magic_seen`
// says whether the line came already. Nothing when no whole answer is there yet; `fault` is set
// when the bytes are out of form.
std::optional<media_scan::read_outcome> take_outcome(
    std::string& bytes, std::size_t& offset, bool& magic_seen, std::string& fault);

} // namespace tag_reader_answer
