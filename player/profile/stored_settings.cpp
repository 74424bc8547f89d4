/*
 * Turns the stored configuration bytes into the five settings, or into one error text. decode
 * walks the records once, and its callback fills the settings and notes which keys it met. The
 * checks after the walk then decide, in a fixed order, which error is reported: bad framing, an
 * empty flag payload, the missing playlist, a missing flag. Settings filled before an error are
 * dropped.
 */
#include "profile/stored_settings.h"

#include "host/config_framing.h"
#include "host/guid.h"

namespace {

// The keys under which the component files its settings; issued once and never changed.
constexpr GUID manage_enabled_key = {0x15A2CE68, 0xF1C9, 0x4517, {0xBA, 0xC1, 0x25, 0xEC, 0x40, 0x4C, 0x91, 0xC3}};
constexpr GUID target_playlist_key = {0xBCEECA2E, 0x98C6, 0x4D08, {0x87, 0x44, 0x26, 0xA3, 0x18, 0x52, 0x77, 0x8C}};
constexpr GUID add_played_key = {0xD65F1611, 0x032E, 0x41A6, {0x88, 0xBA, 0x7D, 0x3E, 0xB1, 0xD1, 0x79, 0xD9}};
constexpr GUID remove_played_key = {0x83483293, 0x7B54, 0x441E, {0x8D, 0x66, 0x21, 0xEB, 0xBB, 0x3A, 0xC2, 0x47}};
constexpr GUID ipod_scrobble_key = {0xFAAE8E68, 0x17BB, 0x4929, {0xB5, 0xCD, 0xD6, 0xB0, 0x6F, 0xCF, 0x86, 0x10}};

} // namespace

std::optional<stored_settings> stored_settings::decode(const std::vector<std::uint8_t>& bytes, std::string& error)
{
    stored_settings settings;
    struct flag_binding {
        const GUID& key;
        const char* name;
        bool stored_settings::*value;
        bool seen;
    };
    // Pairs each boolean key with its member and the name used in errors; a further boolean
    // setting needs a row here to be read and required.
    flag_binding flags[] = {
        {manage_enabled_key, "manage_enabled", &stored_settings::manage_enabled, false},
        {add_played_key, "add_played", &stored_settings::add_played, false},
        {remove_played_key, "remove_played", &stored_settings::remove_played, false},
        {ipod_scrobble_key, "ipod_scrobble", &stored_settings::ipod_scrobble, false},
    };
    bool target_seen = false;

    std::string payload_error;
    const config_framing framing = walk_config_records(bytes.data(), bytes.size(), [&](const config_record& record) {
        const std::uint8_t* payload = bytes.data() + record.offset;
        if (guid_equal(record.key, target_playlist_key)) {
            // The length comes from the record, so the text needs no ending zero and may be empty.
            // A repeated record replaces the earlier one.
            settings.target_playlist.assign(reinterpret_cast<const char*>(payload), record.size);
            target_seen = true;
            return;
        }
        for (flag_binding& flag : flags) {
            if (!guid_equal(record.key, flag.key))
                continue;
            // Only the first empty payload is kept for the report, because the walk goes on and a
            // later one would overwrite it.
            if (record.size == 0 && payload_error.empty())
                payload_error = std::string("the record of ") + flag.name + " is empty";
            // Only the first byte counts: 00 gives false, 01 or 02 gives true. The size is tested
            // first so that an empty payload is not read.
            settings.*flag.value = record.size != 0 && payload[0] != 0;
            flag.seen = true;
        }
    });
    // Fewer bytes than a key after the last record are passed over, as the host's store does.
    if (framing.fault == config_framing_fault::cut_in_length) {
        error = "the configuration ends inside a record's length";
        return std::nullopt;
    }
    if (framing.fault == config_framing_fault::payload_past_end) {
        error = "the configuration ends inside a record's payload";
        return std::nullopt;
    }
    if (!payload_error.empty()) {
        error = payload_error;
        return std::nullopt;
    }
    if (!target_seen) {
        error = "the configuration holds no record of target_playlist";
        return std::nullopt;
    }
    for (const flag_binding& flag : flags) {
        if (!flag.seen) {
            error = std::string("the configuration holds no record of ") + flag.name;
            return std::nullopt;
        }
    }
    return settings;
}
