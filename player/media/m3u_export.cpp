#include "media/m3u_export.h"

#include <cmath>
#include <stdexcept>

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

std::string text(const std::vector<entry>& entries)
{
    std::string out = "#EXTM3U\n";
    for (const entry& e : entries) {
        if (e.location.find_first_of("\r\n") != std::string::npos)
            throw std::runtime_error("the track \"" + one_line(e.location)
                + "\" has a line break in its path, which an M3U playlist cannot hold");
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
    return out;
}

} // namespace m3u_export
