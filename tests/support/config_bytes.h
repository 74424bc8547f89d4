#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/guid.h"

// Configuration records as a host stores them, written out by hand so that the tests do not
// trust the decoder they check.
namespace config_bytes {

inline constexpr GUID manage_enabled = {0x15A2CE68, 0xF1C9, 0x4517, {0xBA, 0xC1, 0x25, 0xEC, 0x40, 0x4C, 0x91, 0xC3}};
inline constexpr GUID target_playlist = {0xBCEECA2E, 0x98C6, 0x4D08, {0x87, 0x44, 0x26, 0xA3, 0x18, 0x52, 0x77, 0x8C}};
inline constexpr GUID add_played = {0xD65F1611, 0x032E, 0x41A6, {0x88, 0xBA, 0x7D, 0x3E, 0xB1, 0xD1, 0x79, 0xD9}};
inline constexpr GUID remove_played = {0x83483293, 0x7B54, 0x441E, {0x8D, 0x66, 0x21, 0xEB, 0xBB, 0x3A, 0xC2, 0x47}};
inline constexpr GUID ipod_scrobble = {0xFAAE8E68, 0x17BB, 0x4929, {0xB5, 0xCD, 0xD6, 0xB0, 0x6F, 0xCF, 0x86, 0x10}};

// One record: the key with its first three fields little-endian, the 32-bit little-endian
// length, the payload.
inline std::vector<std::uint8_t> record(const GUID& key, const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(key.Data1 >> (8 * i)));
    for (int i = 0; i < 2; ++i)
        bytes.push_back(static_cast<std::uint8_t>(key.Data2 >> (8 * i)));
    for (int i = 0; i < 2; ++i)
        bytes.push_back(static_cast<std::uint8_t>(key.Data3 >> (8 * i)));
    bytes.insert(bytes.end(), std::begin(key.Data4), std::end(key.Data4));
    const auto length = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

inline std::vector<std::uint8_t> flag(bool value)
{
    return {static_cast<std::uint8_t>(value ? 1 : 0)};
}

inline std::vector<std::uint8_t> text(const std::string& value)
{
    return std::vector<std::uint8_t>(value.begin(), value.end());
}

inline std::vector<std::uint8_t> join(const std::vector<std::vector<std::uint8_t>>& records)
{
    std::vector<std::uint8_t> bytes;
    for (const auto& r : records)
        bytes.insert(bytes.end(), r.begin(), r.end());
    return bytes;
}

// The five records in the order the component writes them.
inline std::vector<std::uint8_t> settings(bool manage, const std::string& target, bool add, bool remove, bool scrobble)
{
    return join({record(ipod_scrobble, flag(scrobble)), record(remove_played, flag(remove)),
        record(add_played, flag(add)), record(target_playlist, text(target)), record(manage_enabled, flag(manage))});
}

} // namespace config_bytes
