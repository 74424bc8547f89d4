#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A playlist as extended M3U in UTF-8, for other players to open.
namespace m3u_export {

struct entry {
    // The track's path, or its ID where it has no file.
    std::string location;
    // Seconds; 0 or less when not known.
    double length = 0.0;
    std::string artist;
    std::string title;
    // Whether the location names no file: kept, since the file may come back (a drive mounted
    // again), but marked.
    bool gone = false;
};

// The comment line before an entry whose location names no file. Players skip a comment.
inline constexpr const char* gone_comment = "# gone: no file at this path";

struct playlist_text {
    std::string text;
    // The entries left out, by index in order: those whose location holds a line break (a line
    // feed or a carriage return), which no M3U line can carry.
    std::vector<std::size_t> left_out;
};

// "#EXTM3U", then per entry "#EXTINF:SECONDS,ARTIST - TITLE" (-1 for a length not known, the
// parts that are known) and the location, after the gone comment where the entry is gone. A line
// break in a display text becomes a space.
playlist_text text(const std::vector<entry>& entries);

} // namespace m3u_export
