#include "session/track_keys.h"

#include <algorithm>
#include <cstdint>

namespace track_keys {

bool complete(const key_view& key)
{
    return std::all_of(key.begin(), key.end(), [](const auto& v) { return v.has_value(); });
}

key_view key_view_of(const track_tags& tags)
{
    key_view key;
    tags.for_each([](std::string_view, std::size_t) {},
        [&](std::string_view name, std::string_view value) {
            for (std::size_t slot = 0; slot < key_fields.size(); ++slot) {
                if (!key[slot] && session_commands::equal_ignoring_ascii_case(name, key_fields[slot]))
                    key[slot] = value;
            }
        });
    return key;
}

track_key key_of(const track_tags& tags)
{
    const key_view view = key_view_of(tags);
    track_key key;
    for (std::size_t slot = 0; slot < key_fields.size(); ++slot) {
        if (view[slot])
            key.values[slot] = std::string(*view[slot]);
    }
    return key;
}

void encode(const key_view& key, std::string& out)
{
    out.clear();
    for (const auto& value : key) {
        out.push_back(value ? '\1' : '\0');
        if (!value)
            continue;
        const std::uint64_t length = value->size();
        out.append(reinterpret_cast<const char*>(&length), sizeof length);
        out.append(*value);
    }
}

library_keys keys_of(library_manager_impl& library)
{
    library_keys keys;
    const auto& tracks = library.tracks();
    keys.reserve(tracks.size());
    std::string encoded;
    for (player_track* track : tracks) {
        if (track->gone())
            continue;
        const key_view key = key_view_of(track->stored_tags());
        if (!complete(key))
            continue;
        encode(key, encoded);
        keys[encoded].push_back(track);
    }
    return keys;
}

const std::vector<const player_track*>* matches(const library_keys& library, const key_view& key, std::string& encoded)
{
    if (!complete(key))
        return nullptr;
    encode(key, encoded);
    const auto found = library.find(encoded);
    return found == library.end() ? nullptr : &found->second;
}

} // namespace track_keys
