#pragma once

#include <cstdint>

// The clock a host process may export from its executable; found by name at the first reading.
extern "C" {
typedef std::uint64_t tunetrail_wall_clock_fn();
}
inline constexpr const char* tunetrail_wall_clock_override_name = "tunetrail_wall_clock_override";
