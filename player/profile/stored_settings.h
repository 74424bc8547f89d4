#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The component's five settings as the host can read them: from the records that the client's
// write configuration emits (GUID, 32-bit little-endian length, payload).
struct stored_settings {
    bool manage_enabled = false;
    std::string target_playlist;
    bool add_played = false;
    bool remove_played = false;
    bool ipod_scrobble = false;

    // Decodes the records. Records of other keys are passed over; a truncated record, or a
    // setting without a record or with an empty boolean payload, sets `error` and gives nullopt.
    static std::optional<stored_settings> decode(const std::vector<std::uint8_t>& bytes, std::string& error);
};
