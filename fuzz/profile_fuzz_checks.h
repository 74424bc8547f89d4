#pragma once

#include <cstdlib>
#include <sstream>
#include <string>

#include "profile/profile.h"

// What every damage report must be, whatever the file held: printable lines (a terminal never
// receives a control byte from a damaged file), at most the bounded number per file plus the
// count of the rest, and none at all for a file read whole.
inline void check_report(const profile_damage& damage, std::size_t files)
{
    std::ostringstream out;
    damage.report(out);
    const std::string report = out.str();
    std::size_t lines = 0;
    for (const char c : report) {
        if (c == '\n')
            ++lines;
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            std::abort();
    }
    if (lines > files * (profile_damage::lines_shown_per_file + 1) || damage.empty() != report.empty())
        std::abort();
}
