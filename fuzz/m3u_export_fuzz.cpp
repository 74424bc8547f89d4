// Feeds arbitrary entries to the M3U writer and holds what it writes to the playlist's form:
// "#EXTM3U", then for each entry kept its gone comment where it is gone, one "#EXTINF:" line and
// one line equal to the entry's location; an entry is left out only when its location holds a
// line break, which no M3U line can carry, and every such entry is.
//
// The input is cut at zero bytes into fields, four to an entry: location, artist, title, and a
// field whose first byte says whether the entry is gone and whose next eight are its length in
// 100-ns ticks, the most a length the player reads (a script, library.tsv) can be.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "media/m3u_export.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool has_line_break(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

std::vector<m3u_export::entry> entries_of(std::string_view bytes)
{
    std::vector<std::string> fields;
    for (std::size_t at = 0; at <= bytes.size();) {
        const std::size_t end = std::min(bytes.find('\0', at), bytes.size());
        fields.emplace_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    std::vector<m3u_export::entry> entries;
    for (std::size_t i = 0; i + 3 < fields.size(); i += 4) {
        m3u_export::entry e;
        e.location = fields[i];
        e.artist = fields[i + 1];
        e.title = fields[i + 2];
        const std::string& extra = fields[i + 3];
        e.gone = !extra.empty() && (extra[0] & 1);
        if (extra.size() >= 9) {
            std::uint64_t ticks = 0;
            std::memcpy(&ticks, extra.data() + 1, sizeof ticks);
            e.length = static_cast<double>(ticks) / 1e7;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<m3u_export::entry> entries =
        entries_of(std::string_view(reinterpret_cast<const char*>(data), size));
    const m3u_export::playlist_text list = m3u_export::text(entries);
    std::vector<std::string_view> lines;
    const std::string_view text = list.text;
    // Every line ends in a line feed, the last one too.
    check(text.ends_with('\n'));
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    check(!lines.empty() && lines[0] == "#EXTM3U");
    std::size_t line = 1;
    std::size_t left = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const m3u_export::entry& e = entries[i];
        const bool left_out = left < list.left_out.size() && list.left_out[left] == i;
        check(left_out == has_line_break(e.location));
        if (left_out) {
            ++left;
            continue;
        }
        if (e.gone) {
            check(line < lines.size() && lines[line] == m3u_export::gone_comment);
            ++line;
        }
        check(line + 1 < lines.size());
        const std::string_view info = lines[line];
        check(info.starts_with("#EXTINF:") && !has_line_break(info));
        // The seconds: -1, or the length rounded, a whole number either way.
        const std::size_t comma = info.find(',');
        check(comma != std::string_view::npos);
        const std::string seconds(info.substr(8, comma - 8));
        char* end = nullptr;
        const long long value = std::strtoll(seconds.c_str(), &end, 10);
        check(!seconds.empty() && *end == '\0');
        check(value == -1
            || (value >= 0 && e.length > 0
                && std::fabs(static_cast<double>(value) - e.length) <= 0.5 + 1e-9 * e.length));
        check(lines[line + 1] == e.location);
        line += 2;
    }
    check(left == list.left_out.size());
    check(line == lines.size());
    return 0;
}
