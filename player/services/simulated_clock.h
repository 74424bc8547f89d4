#pragma once

#include <cstdint>

// The player's wall clock, in 100-ns units on the FILETIME scale. The player exports it to the
// component's platform layer, so playback runs on simulated time.
namespace simulated_clock {

// 2026-01-01 00:00:00 UTC: a fixed start makes every session reproducible.
inline constexpr std::uint64_t start_time = 134116992000000000ull;

std::uint64_t now() noexcept;
void set(std::uint64_t ticks) noexcept;
void advance(std::uint64_t ticks) noexcept;

} // namespace simulated_clock
