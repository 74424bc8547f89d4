#pragma once

#include <cstdint>

// The clock a host process may export from its executable, found by name at the component's
// first reading of the wall clock: part of what host and module agree on, so it sits with the
// host interfaces.
extern "C" {
typedef std::uint64_t tunetrail_wall_clock_fn();
}
inline constexpr const char* tunetrail_wall_clock_override_name = "tunetrail_wall_clock_override";
