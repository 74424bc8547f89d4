#pragma once

#include <cstdint>

namespace platform {

// The current UTC time in 100-ns units since 1 January 1601 (the FILETIME scale).
//
// A host process may replace the clock by exporting a function named
// `tunetrail_wall_clock_override` (see host/wall_clock_override.h); the stand-in player does this
// to run playback on simulated time without rebuilding the component.
std::uint64_t wall_clock_now() noexcept;

} // namespace platform
