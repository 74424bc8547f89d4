/*
 * Takes the time from an override function exported by the process's executable or, when there is
 * none, from the system clock.
 */
#include <windows.h>

#include "platform/wall_clock.h"
#include "host/wall_clock_override.h"

namespace platform {

namespace {

tunetrail_wall_clock_fn* find_override() noexcept
{
    FARPROC found = GetProcAddress(GetModuleHandleW(nullptr), tunetrail_wall_clock_override_name);
    return reinterpret_cast<tunetrail_wall_clock_fn*>(reinterpret_cast<void*>(found));
}

} // namespace

std::uint64_t wall_clock_now() noexcept
{
    static tunetrail_wall_clock_fn* const override_clock = find_override();
    if (override_clock)
        return override_clock();
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // FILETIME already has the wanted epoch and unit. The high half is widened before the shift,
    // which a 32-bit value could not take.
    return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

} // namespace platform
