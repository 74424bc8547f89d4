#pragma once

#include <cstddef>

// Every allocation of a program that links counted_heap.cpp is counted, so that the bytes live
// at the peak of one call can be read against the bytes live when it started.
namespace counted_heap {

// Starts a new peak at the bytes live now, and returns them.
std::size_t start_peak() noexcept;
// The most bytes live at once since start_peak().
std::size_t peak_bytes() noexcept;

} // namespace counted_heap
