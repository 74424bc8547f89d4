/*
 * Checks how the config bytes divide into records and, where the framing breaks, reports the
 * damage and cuts the bytes back to the whole records.
 */
#include "profile/profile.h"

#include "host/config_framing.h"

std::vector<std::uint8_t> profile::read_config(std::string_view bytes, profile_damage& damage)
{
    std::vector<std::uint8_t> config(bytes.begin(), bytes.end());
    // The callback does nothing, as only the framing result is needed; what the records hold goes
    // unchecked.
    const config_framing framing = walk_config_records(config.data(), config.size(), [](const config_record&) {});
    if (framing.fault == config_framing_fault::none)
        return config;
    // Faults pass 0 as the line and give the offset here: of 20 bytes with `whole` 12, the message
    // says "at byte 12: " and 12 bytes are kept.
    const std::string at = "at byte " + std::to_string(framing.whole) + ": ";
    switch (framing.fault) {
    case config_framing_fault::cut_in_key:
        damage.add(config_file, 0, at + "cut short inside a record's key");
        break;
    case config_framing_fault::cut_in_length:
        damage.add(config_file, 0, at + "cut short inside a record's length");
        break;
    default:
        damage.add(config_file, 0, at + "a record's length runs past the end of the file");
        break;
    }
    // Only the whole records go to the module: the rest has no known start.
    config.resize(framing.whole);
    return config;
}
