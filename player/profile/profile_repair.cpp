#include "profile/profile.h"

#include <optional>
#include <stdexcept>

#include "profile/atomic_file.h"
#include "text/utf8_path.h"

profile_contents profile::open(damage_policy policy, std::ostream& err) const
{
    profile_damage damage;
    profile_contents contents = load(damage);
    if (damage.empty()) {
        // A save that a crash left committed is finished now, not at the next save, which a
        // session that changes nothing never makes.
        finish_or_discard_save();
        return contents;
    }
    damage.report(err);
    if (policy == damage_policy::refuse)
        throw std::runtime_error(path_to_utf8(m_folder)
            + ": the profile could not be read completely and was left as it is; run with --repair to keep what can be "
              "read");
    // A devices.tsv cut short may have lost the last lines of the last iPod it still names; one
    // that is not the last save's may be short of any iPod's latest plays. What such an iPod
    // remembers may lack plays it delivered, so its next import takes none.
    if (const auto how = damage.not_whole_of(devices_file); how && !contents.devices.empty()) {
        if (*how == profile_damage::not_whole::cut)
            contents.devices.back().unsure = true;
        else
            for (profile_contents::device_mark& device : contents.devices)
                device.unsure = true;
    }
    for (const std::filesystem::path& kept : keep_damaged(damage))
        err << "tunetrail-player: the damaged " << path_to_utf8(kept.stem()) << " is kept as "
            << path_to_utf8(kept.filename()) << '\n';
    save(contents);
    return contents;
}

std::vector<std::filesystem::path> profile::keep_damaged(const profile_damage& damage) const
{
    const save_state saved = last_save();
    std::vector<std::filesystem::path> kept;
    for (const std::string& file : damage.files()) {
        const std::optional<std::string> bytes = read_own(current_path(file.c_str(), saved));
        if (!bytes)
            continue;
        std::filesystem::path copy;
        // Takes the first free number, so copies from earlier repairs stay: with .damaged-1
        // present the next is .damaged-2.
        for (unsigned number = 1;; ++number) {
            copy = m_folder / (file + ".damaged-" + std::to_string(number));
            if (!atomic_file::entry_exists(copy))
                break;
        }
        atomic_file::replace(copy, *bytes);
        kept.push_back(copy);
    }
    return kept;
}
