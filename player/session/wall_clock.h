#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

// A device's own clock shows the wall time of where it is: its times, read as if they were UTC,
// become UTC here by the computer's zone rules for each time's own date, not by the offset of
// the moment of reading. A wall time in an hour the clocks repeat is its earlier instant; one in
// an hour they skip takes the offset before the change. The zone is read once, when the clock
// is made; each day's changes are found once and kept, so that many times cost a lookup each.
class wall_clock {
public:
    wall_clock();

    // UTC seconds since 1970 of wall-clock seconds since 1970.
    std::int64_t utc_of(std::int64_t wall);

    // The computer's offset from UTC at a UTC instant, in seconds east.
    static std::int64_t offset_at(std::int64_t utc);

private:
    // The offsets that hold in a stretch of UTC around one wall day: `first` up to the first
    // change, then each change's instant and the offset after it.
    struct day_rules {
        std::int64_t first = 0;
        std::vector<std::pair<std::int64_t, std::int64_t>> changes;
    };
    const day_rules& rules_of(std::int64_t day);
    // The offset at the start of a stretch of the sampling step, kept: neighbouring days share most.
    std::int64_t sample(std::int64_t step);

    std::unordered_map<std::int64_t, day_rules> m_days;
    std::unordered_map<std::int64_t, std::int64_t> m_samples;
};
