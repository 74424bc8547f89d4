// Feeds arbitrary bytes to the library.tsv reader as start-up with --repair would, and holds what
// it kept to a round trip: the writer's text for those tracks reads back equal and undamaged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "profile/profile.h"
#include "profile_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_round_trip(text, profile::read_library, profile::library_text);
    return 0;
}
