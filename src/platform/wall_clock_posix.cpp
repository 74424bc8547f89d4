/*
 * Takes the time from an override function exported in the process or, when there is none, from
 * the realtime clock, moved to the 1601 epoch and scaled to 100-ns units.
 */
#include <dlfcn.h>
#include <time.h>

#include "platform/wall_clock.h"
#include "host/wall_clock_override.h"

namespace platform {

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t unix_epoch_in_filetime_seconds = 11644473600ull;

tunetrail_wall_clock_fn* find_override() noexcept
{
    return reinterpret_cast<tunetrail_wall_clock_fn*>(dlsym(RTLD_DEFAULT, tunetrail_wall_clock_override_name));
}

} // namespace

std::uint64_t wall_clock_now() noexcept
{
    // Looked up once, on the first call; a null result is kept too.
    static tunetrail_wall_clock_fn* const override_clock = find_override();
    if (override_clock)
        return override_clock();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // For 250 ns past the Unix epoch this gives 116444736000000002: the division drops the last 50
    // ns.
    return (static_cast<std::uint64_t>(now.tv_sec) + unix_epoch_in_filetime_seconds) * 10'000'000ull
        + static_cast<std::uint64_t>(now.tv_nsec) / 100u;
}

} // namespace platform
