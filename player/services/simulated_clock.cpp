/*
 * Holds one tick count for the whole process, which moves only through set and advance. The
 * exported function returns the same count, so the component's clock and callers of now() agree.
 */
#include "services/simulated_clock.h"

#include "host/wall_clock_override.h"

namespace {
std::uint64_t g_now = simulated_clock::start_time;
}

namespace simulated_clock {

std::uint64_t now() noexcept
{
    return g_now;
}

void set(std::uint64_t ticks) noexcept
{
    g_now = ticks;
}

void advance(std::uint64_t ticks) noexcept
{
    g_now += ticks;
}

} // namespace simulated_clock

// Found by name by the component's clock; see host/wall_clock_override.h.
#ifdef _WIN32
extern "C" __declspec(dllexport) std::uint64_t tunetrail_wall_clock_override()
#else
extern "C" __attribute__((visibility("default"))) std::uint64_t tunetrail_wall_clock_override()
#endif
{
    return g_now;
}
