// Feeds arbitrary bytes to the config.bin check as start-up with --repair would: what it keeps
// is a prefix of whole records that reads back undamaged and unchanged, it keeps everything
// exactly when it reports nothing, and its report stays short and printable.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "profile/profile.h"
#include "profile_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    profile_damage damage;
    const std::vector<std::uint8_t> kept = profile::read_config(bytes, damage);
    check_report(damage, 1);
    if (kept.size() > size || !std::equal(kept.begin(), kept.end(), data) || damage.empty() != (kept.size() == size))
        std::abort();

    profile_damage again;
    const std::string_view kept_bytes(reinterpret_cast<const char*>(kept.data()), kept.size());
    if (profile::read_config(kept_bytes, again) != kept || !again.empty())
        std::abort();
    return 0;
}
