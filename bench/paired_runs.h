#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

// The median of the ratios of paired runs (an operation and its floor timed in turns): the
// figure that a machine growing busier during the run, or one disturbed run, moves least.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The wall time of one call of `run`, in seconds.
template <class Run> double seconds_of(Run&& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
