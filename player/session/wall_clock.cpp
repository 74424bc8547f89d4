#include "session/wall_clock.h"

#include <ctime>

namespace {

constexpr std::int64_t day_seconds = 86400;
// Further than any zone has been from UTC, so that a wall day's instants lie inside.
constexpr std::int64_t widest_offset = 16 * 3600;
// Zones change at most once in this stretch: its ends are compared, and a change found between.
constexpr std::int64_t sample_step = 3 * 3600;

std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = floor_div(year, 400);
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

} // namespace

wall_clock::wall_clock()
{
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
}

std::int64_t wall_clock::offset_at(std::int64_t utc)
{
    const auto time = static_cast<std::time_t>(utc);
    std::tm parts{};
#ifdef _WIN32
    if (localtime_s(&parts, &time) != 0)
        return 0;
#else
    if (!localtime_r(&time, &parts))
        return 0;
#endif
    // The local calendar time as seconds, by the calendar's own rule rather than mktime's.
    const std::int64_t local = days_from_civil(parts.tm_year + 1900LL, static_cast<unsigned>(parts.tm_mon + 1),
                                   static_cast<unsigned>(parts.tm_mday))
            * day_seconds
        + parts.tm_hour * 3600LL + parts.tm_min * 60LL + parts.tm_sec;
    return local - utc;
}

std::int64_t wall_clock::sample(std::int64_t step)
{
    const auto known = m_samples.find(step);
    if (known != m_samples.end())
        return known->second;
    return m_samples.emplace(step, offset_at(step * sample_step)).first->second;
}

const wall_clock::day_rules& wall_clock::rules_of(std::int64_t day)
{
    const auto known = m_days.find(day);
    if (known != m_days.end())
        return known->second;
    day_rules rules;
    const std::int64_t from = floor_div(day * day_seconds - widest_offset, sample_step);
    const std::int64_t to = floor_div((day + 1) * day_seconds + widest_offset, sample_step) + 1;
    rules.first = sample(from);
    std::int64_t offset = rules.first;
    for (std::int64_t step = from; step < to; ++step) {
        const std::int64_t next = sample(step + 1);
        if (next == offset)
            continue;
        // The change's first second: offset_at(low) is the old offset, offset_at(high) the new.
        std::int64_t low = step * sample_step;
        std::int64_t high = low + sample_step;
        while (high - low > 1) {
            const std::int64_t middle = low + (high - low) / 2;
            (offset_at(middle) == offset ? low : high) = middle;
        }
        rules.changes.push_back({high, next});
        offset = next;
    }
    return m_days.emplace(day, std::move(rules)).first->second;
}

std::int64_t wall_clock::utc_of(std::int64_t wall)
{
    const day_rules& rules = rules_of(floor_div(wall, day_seconds));
    // Each stretch between changes, in time order: the first whose offset gives an instant
    // inside it is the earliest reading.
    std::int64_t offset = rules.first;
    std::int64_t start = INT64_MIN;
    for (std::size_t n = 0; n <= rules.changes.size(); ++n) {
        const std::int64_t end = n < rules.changes.size() ? rules.changes[n].first : INT64_MAX;
        const std::int64_t utc = wall - offset;
        if (utc >= start && utc < end)
            return utc;
        // Past this stretch with its offset, and before the next with the next one: the hour
        // the clocks skipped, read with the offset before the change.
        if (n < rules.changes.size() && utc >= end && wall - rules.changes[n].second < end)
            return utc;
        if (n < rules.changes.size()) {
            start = end;
            offset = rules.changes[n].second;
        }
    }
    return wall - rules.first;
}
