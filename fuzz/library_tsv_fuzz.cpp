// Feeds arbitrary bytes to the library.tsv reader as start-up with --repair would, and holds what
// it kept to a round trip: the writer's text for those tracks reads back equal and undamaged. The
// same tracks without the scan's fields (a library of a player before them) read back as they
// were but for those fields: the older form stays readable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "profile/profile.h"
#include "profile_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_round_trip(text, profile::read_library, profile::library_text);

    profile_damage damage;
    std::vector<profile_contents::track> older = profile::read_library(text, damage);
    for (profile_contents::track& track : older) {
        track.stamp.reset();
        track.gone = false;
    }
    const std::string older_text = profile::library_text(older);
    // Without the scan's fields, the one field that begins with '=' is a tag whose name holds one.
    for (std::size_t at = older_text.find("\t="); at != std::string::npos; at = older_text.find("\t=", at + 1))
        if (older_text.compare(at + 1, 5, "=tag=") != 0)
            std::abort();
    profile_damage again;
    if (profile::read_library(older_text, again) != older || !again.empty())
        std::abort();
    return 0;
}
