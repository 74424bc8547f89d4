/*
 * Turns a byte buffer of records, each a 16-byte key, a 4-byte little-endian length and that many
 * payload bytes, into a stored_settings. One pass matches each key against the five known ones and
 * steps over any other by its length, and a check after it demands that all five turned up. Each
 * failure writes a sentence to `error` and returns nullopt, so a caller never gets half-filled
 * settings.
 */
#include "stored_settings.h"

#include <cstring>

#include "host/guid.h"

namespace {

// The keys under which the component files its settings; issued once and never changed.
constexpr GUID manage_enabled_key = {0x15A2CE68, 0xF1C9, 0x4517, {0xBA, 0xC1, 0x25, 0xEC, 0x40, 0x4C, 0x91, 0xC3}};
constexpr GUID target_playlist_key = {0xBCEECA2E, 0x98C6, 0x4D08, {0x87, 0x44, 0x26, 0xA3, 0x18, 0x52, 0x77, 0x8C}};
constexpr GUID add_played_key = {0xD65F1611, 0x032E, 0x41A6, {0x88, 0xBA, 0x7D, 0x3E, 0xB1, 0xD1, 0x79, 0xD9}};
constexpr GUID remove_played_key = {0x83483293, 0x7B54, 0x441E, {0x8D, 0x66, 0x21, 0xEB, 0xBB, 0x3A, 0xC2, 0x47}};
constexpr GUID ipod_scrobble_key = {0xFAAE8E68, 0x17BB, 0x4929, {0xB5, 0xCD, 0xD6, 0xB0, 0x6F, 0xCF, 0x86, 0x10}};

// Starts at the highest byte and shifts down: the bytes 34 12 with width 2 give 0x12, then 0x1234.
// The caller makes sure that `width` bytes are there, 4 at most.
std::uint32_t little_endian(const std::uint8_t* bytes, int width) noexcept
{
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// The record's key in memory order, whatever the byte order of this machine.
GUID read_key(const std::uint8_t* bytes) noexcept
{
    GUID key{};
    // The three integers lie low byte first, so manage_enabled_key begins 68 CE A2 15 in the
    // buffer; Data4 is a byte array and is copied as it stands.
    key.Data1 = little_endian(bytes, 4);
    key.Data2 = static_cast<std::uint16_t>(little_endian(bytes + 4, 2));
    key.Data3 = static_cast<std::uint16_t>(little_endian(bytes + 6, 2));
    std::memcpy(key.Data4, bytes + 8, sizeof key.Data4);
    return key;
}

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
    flag_binding flags[] = {
        {manage_enabled_key, "manage_enabled", &stored_settings::manage_enabled, false},
        {add_played_key, "add_played", &stored_settings::add_played, false},
        {remove_played_key, "remove_played", &stored_settings::remove_played, false},
        {ipod_scrobble_key, "ipod_scrobble", &stored_settings::ipod_scrobble, false},
    };
    bool target_seen = false;

    std::size_t position = 0;
    // `position` never passes bytes.size(), so these unsigned subtractions cannot wrap.
    while (bytes.size() - position >= 16) {
        const GUID key = read_key(bytes.data() + position);
        position += 16;
        if (bytes.size() - position < 4) {
            error = "the configuration ends inside a record's length";
            return std::nullopt;
        }
        const std::uint32_t length = little_endian(bytes.data() + position, 4);
        position += 4;
        // Compared with what is left, since adding a huge length to `position` could overflow.
        if (bytes.size() - position < length) {
            error = "the configuration ends inside a record's payload";
            return std::nullopt;
        }
        const std::uint8_t* payload = bytes.data() + position;
        position += length;

        // The payload is taken byte for byte and may be empty; a repeated record replaces the
        // earlier one.
        if (guid_equal(key, target_playlist_key)) {
            settings.target_playlist.assign(reinterpret_cast<const char*>(payload), length);
            target_seen = true;
            continue;
        }
        for (flag_binding& flag : flags) {
            if (!guid_equal(key, flag.key))
                continue;
            if (length == 0) {
                error = std::string("the record of ") + flag.name + " is empty";
                return std::nullopt;
            }
            // Only the first byte counts, and a longer payload is accepted.
            settings.*flag.value = payload[0] != 0;
            flag.seen = true;
        }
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
