// Feeds arbitrary bytes to the library.tsv and playlists.tsv readers, split at the first zero
// byte (the library before it, the playlists after), as start-up with --repair would read them.
// What the playlists reader kept must survive a round trip through the writer undamaged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "profile/profile.h"
#include "profile_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view library = input.substr(0, split);
    const std::string_view playlists = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    profile_damage damage;
    const auto tracks = profile::read_library(library, damage);
    const auto lists = profile::read_playlists(playlists, tracks, damage);
    check_report(damage, 2);

    profile_damage again;
    if (profile::read_playlists(profile::playlists_text(lists), tracks, again) != lists || !again.empty())
        std::abort();
    return 0;
}
