#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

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

// Reads `text` with `read` as start-up with --repair would, checks the report, and holds what
// was kept to a round trip: `write`'s text for it reads back equal and undamaged.
template <class Read, class Write> void check_round_trip(std::string_view text, Read read, Write write)
{
    profile_damage damage;
    const auto kept = read(text, damage);
    check_report(damage, 1);

    profile_damage again;
    if (read(write(kept), again) != kept || !again.empty())
        std::abort();
}
