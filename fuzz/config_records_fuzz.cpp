// Feeds arbitrary stored configuration to the record reader with the five settings registered,
// and holds the result against a plain model of the framing (the five values in the host's
// stored_settings, only the struct; its decoder is not the model): records are read until fewer than
// 16 bytes remain, a record that cannot be framed ends the reading, an unknown key or an empty
// boolean payload changes nothing.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/config_records.h"
#include "host/memory_streams.h"
#include "settings/settings.h"
#include "profile/stored_settings.h"

namespace {

// The keys as stored: three little-endian fields, then eight bytes.
const std::uint8_t ipod_scrobble_key[16] = {
    0x68, 0x8E, 0xAE, 0xFA, 0xBB, 0x17, 0x29, 0x49, 0xB5, 0xCD, 0xD6, 0xB0, 0x6F, 0xCF, 0x86, 0x10};
const std::uint8_t remove_played_key[16] = {
    0x93, 0x32, 0x48, 0x83, 0x54, 0x7B, 0x1E, 0x44, 0x8D, 0x66, 0x21, 0xEB, 0xBB, 0x3A, 0xC2, 0x47};
const std::uint8_t add_played_key[16] = {
    0x11, 0x16, 0x5F, 0xD6, 0x2E, 0x03, 0xA6, 0x41, 0x88, 0xBA, 0x7D, 0x3E, 0xB1, 0xD1, 0x79, 0xD9};
const std::uint8_t target_playlist_key[16] = {
    0x2E, 0xCA, 0xEE, 0xBC, 0xC6, 0x98, 0x08, 0x4D, 0x87, 0x44, 0x26, 0xA3, 0x18, 0x52, 0x77, 0x8C};
const std::uint8_t manage_enabled_key[16] = {
    0x68, 0xCE, 0xA2, 0x15, 0xC9, 0xF1, 0x17, 0x45, 0xBA, 0xC1, 0x25, 0xEC, 0x40, 0x4C, 0x91, 0xC3};

stored_settings expected_settings(const std::uint8_t* data, std::size_t size)
{
    stored_settings m;
    std::size_t at = 0;
    while (size - at >= 16) {
        const std::uint8_t* key = data + at;
        at += 16;
        if (size - at < 4)
            break;
        const std::uint32_t length = static_cast<std::uint32_t>(data[at])
            | static_cast<std::uint32_t>(data[at + 1]) << 8 | static_cast<std::uint32_t>(data[at + 2]) << 16
            | static_cast<std::uint32_t>(data[at + 3]) << 24;
        at += 4;
        if (length > size - at)
            break;
        const std::uint8_t* payload = data + at;
        auto flag = [&](bool& value) {
            if (length > 0)
                value = payload[0] != 0;
        };
        if (std::memcmp(key, ipod_scrobble_key, 16) == 0)
            flag(m.ipod_scrobble);
        else if (std::memcmp(key, remove_played_key, 16) == 0)
            flag(m.remove_played);
        else if (std::memcmp(key, add_played_key, 16) == 0)
            flag(m.add_played);
        else if (std::memcmp(key, manage_enabled_key, 16) == 0)
            flag(m.manage_enabled);
        else if (std::memcmp(key, target_playlist_key, 16) == 0)
            m.target_playlist.assign(reinterpret_cast<const char*>(payload), length);
        at += length;
    }
    return m;
}

void reset_settings()
{
    manage_enabled = false;
    target_playlist = "";
    add_played = false;
    remove_played = false;
    ipod_scrobble = false;
}

bool matches(const stored_settings& m)
{
    return manage_enabled.get() == m.manage_enabled && target_playlist.view() == m.target_playlist
        && add_played.get() == m.add_played && remove_played.get() == m.remove_played
        && ipod_scrobble.get() == m.ipod_scrobble;
}

std::vector<std::uint8_t> stored()
{
    memory_writer out;
    abort_callback_dummy abort;
    write_config_records(cfg_var::list_front(), out, abort);
    return out.data();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    reset_settings();
    abort_callback_dummy abort;
    memory_reader in(data, size);
    read_config_records(cfg_var::list_front(), in, abort);
    if (!matches(expected_settings(data, size)))
        __builtin_trap();

    // What the component stores it reads back to the same values and the same bytes.
    const std::vector<std::uint8_t> first = stored();
    reset_settings();
    memory_reader again(first.data(), first.size());
    read_config_records(cfg_var::list_front(), again, abort);
    if (stored() != first)
        __builtin_trap();
    return 0;
}
