#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// The library's tracks by their encoded key; a track whose file is gone matches no play.
using library_keys = std::unordered_map<std::string, std::vector<const player_track*>>;
library_keys keys_of(library_manager_impl& library);

// The library's tracks that a play of these tags matches, or none.
const std::vector<const player_track*>* matches(const library_keys& library, const key_view& key, std::string& encoded);

} // namespace track_keys
