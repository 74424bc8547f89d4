#include "media/m3u_export.h"

#include <cmath>

namespace m3u_export {

namespace {

// A line break in a tag would end the line early; a display text loses nothing by a space.
std::string one_line(std::string text)
{
    for (char& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

} // namespace

playlist_text text(const std::vector<entry>& entries)
{
    playlist_text result;
    std::string& out = result.text;
    out = "#EXTM3U\n";
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const entry& e = entries[index];
        // Written, it would read as two entries; changed, it would name another file.
        if (e.location.find_first_of("\r\n") != std::string::npos) {
            result.left_out.push_back(index);
            continue;
        }
        const long long seconds = e.length > 0 ? std::llround(e.length) : -1;
        std::string display = one_line(e.artist);
        if (!e.artist.empty() && !e.title.empty())
            display += " - ";
        display += one_line(e.title);
        if (e.gone)
            out += std::string(gone_comment) + '\n';
        out += "#EXTINF:" + std::to_string(seconds) + ',' + display + '\n';
        out += e.location + '\n';
    }
    return result;
}

} // namespace m3u_export
