// What the scan and the iPod import make of a file's or a device's fields, on every build.
#include <algorithm>

#include "media/ipod_reader.h"
#include "media/media_scan.h"

namespace media_scan {

void add_values(std::vector<player_track::tag>& tags, const std::string& field, std::vector<std::string> values)
{
    auto existing =
        std::find_if(tags.begin(), tags.end(), [&](const player_track::tag& tag) { return tag.first == field; });
    // Values already there stay first, and duplicates are kept.
    if (existing == tags.end())
        tags.push_back({field, std::move(values)});
    else
        existing->second.insert(existing->second.end(), values.begin(), values.end());
}

void add_number_pair_field(
    std::vector<player_track::tag>& tags, const std::string& field, const std::vector<std::string>& values)
{
    // Any field but DISCNUMBER gets the track total, so the caller passes just the two number
    // fields, as read_audio_file does.
    const std::string total_field = field == "DISCNUMBER" ? "TOTALDISCS" : "TOTALTRACKS";
    const auto add = [&](const std::string& name, std::string value) { add_values(tags, name, {std::move(value)}); };
    for (const std::string& value : values) {
        // Split at the first slash: "3/12" gives 3 and a total of 12, "/12" the total alone, "3/"
        // the number alone, and "/" adds nothing.
        const std::size_t slash = value.find('/');
        if (slash == std::string::npos) {
            add(field, value);
            continue;
        }
        if (slash != 0)
            add(field, value.substr(0, slash));
        if (slash + 1 < value.size())
            add(total_field, value.substr(slash + 1));
    }
}

} // namespace media_scan

namespace ipod_reader {

std::uint64_t host_time_from_unix(std::int64_t seconds) noexcept
{
    // 1601-01-01 to 1970-01-01 UTC, in seconds.
    constexpr std::int64_t epoch_offset = 11644473600;
    // Ticks of 100 ns, so Unix time 0 comes out as 116444736000000000.
    constexpr std::uint64_t ticks_per_second = 10000000;
    // A time at or before 1601 becomes 0; cast to unsigned, a negative sum would wrap to a date
    // far ahead.
    if (seconds <= -epoch_offset)
        return 0;
    return static_cast<std::uint64_t>(seconds + epoch_offset) * ticks_per_second;
}

} // namespace ipod_reader
