#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/library_manager_impl.h"
#include "session/session_command_support.h"

// A play's track by the key the component matches it to the library by: exact equality of the
// first values of the five key fields; a track that lacks one matches nothing.
namespace track_keys {

using session_commands::key_fields;

// The key fields' first values as views into tags that outlive them, and which fields have
// none: for matching many plays against the library without a copy of each value.
using key_view = std::array<std::optional<std::string_view>, key_fields.size()>;

bool complete(const key_view& key);
key_view key_view_of(const track_tags& tags);

// The same values held.
struct track_key {
    std::array<std::optional<std::string>, key_fields.size()> values;
};
track_key key_of(const track_tags& tags);

// The key as one string: each field's presence, length and bytes. A lookup then compares one
// string held in the index, not five values spread over the library's tracks.
void encode(const key_view& key, std::string& out);

// The library's tracks by their encoded key; a track whose file is gone matches no play. Flat: the
// keys in one string, the tracks in one list grouped by key, and an open-addressed table of the
// groups, so that it is built with a few allocations and freed in a few steps.
class library_keys {
public:
    library_keys() = default;
    explicit library_keys(const library_manager_impl& library);

    // The library's tracks that a play of this key matches, in library order; empty for none.
    std::span<const player_track* const> matches(const key_view& key, std::string& encoded) const;

private:
    struct group {
        std::size_t hash;
        std::size_t key_at;
        std::size_t key_size;
        std::size_t first = 0;
        std::size_t count = 0;
    };
    // The slot of the group with this encoded key, or the empty one where it would go.
    std::size_t slot_of(std::string_view encoded, std::size_t hash) const noexcept;

    std::string m_keys;
    std::vector<group> m_groups;
    std::vector<const player_track*> m_tracks;
    // Each slot a group's index plus one; zero is empty.
    std::vector<std::uint32_t> m_slots;
};
library_keys keys_of(const library_manager_impl& library);

// The library's tracks that a play of these tags matches; empty for none.
std::span<const player_track* const> matches(const library_keys& library, const key_view& key, std::string& encoded);

} // namespace track_keys
