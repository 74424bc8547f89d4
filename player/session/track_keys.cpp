/*
 * Indexes the library's tracks by key and looks plays up in that index. Tags are reduced to a
 * key_view, encode() flattens it to bytes, and slot_of() probes the table for them. The
 * constructor and matches() share these steps, so a change to the encoding or the hash must reach
 * both. The index is filled once, in the constructor, and holds pointers to the library's tracks,
 * not copies.
 */
#include "session/track_keys.h"

#include <algorithm>
#include <cstdint>
#include <functional>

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
                // A filled slot is skipped, so the first value visited wins; an empty value still
                // counts as present.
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
        // The length keeps field boundaries apart: "ab", "c" and "a", "bc" would otherwise encode
        // alike. "abc" takes 1 + 8 + 3 = 12 bytes, a missing value one.
        const std::uint64_t length = value->size();
        out.append(reinterpret_cast<const char*>(&length), sizeof length);
        out.append(*value);
    }
}

library_keys::library_keys(const library_manager_impl& library)
{
    const auto& tracks = library.tracks();
    std::size_t slots = 16;
    // A power of two, for slot_of()'s mask, and at least twice the tracks, so an empty slot always
    // ends a probe: 8 tracks get 16 slots, 9 get 32.
    while (slots < 2 * tracks.size())
        slots *= 2;
    m_slots.assign(slots, 0);
    // Each complete track's group, in library order; then the groups' places in the one list.
    std::vector<std::uint32_t> group_of;
    group_of.reserve(tracks.size());
    std::vector<const player_track*> complete_tracks;
    complete_tracks.reserve(tracks.size());
    std::string encoded;
    for (const player_track* track : tracks) {
        if (track->gone())
            continue;
        const key_view key = key_view_of(track->stored_tags());
        if (!complete(key))
            continue;
        encode(key, encoded);
        const std::size_t hash = std::hash<std::string_view>{}(encoded);
        std::uint32_t& slot = m_slots[slot_of(encoded, hash)];
        if (slot == 0) {
            // Recorded before the bytes are appended, so that m_keys.size() is where this key
            // begins.
            m_groups.push_back({hash, m_keys.size(), encoded.size()});
            m_keys += encoded;
            slot = static_cast<std::uint32_t>(m_groups.size());
        }
        ++m_groups[slot - 1].count;
        group_of.push_back(slot - 1);
        complete_tracks.push_back(track);
    }
    // Counts become places: groups of 2, 1 and 3 tracks begin at 0, 2 and 3.
    std::size_t first = 0;
    for (group& g : m_groups) {
        g.first = first;
        first += g.count;
        // Zeroed to serve as the fill position below, which brings it back to the full count.
        g.count = 0;
    }
    m_tracks.resize(first);
    for (std::size_t t = 0; t < complete_tracks.size(); ++t) {
        group& g = m_groups[group_of[t]];
        m_tracks[g.first + g.count++] = complete_tracks[t];
    }
}

std::size_t library_keys::slot_of(std::string_view encoded, std::size_t hash) const noexcept
{
    const std::size_t mask = m_slots.size() - 1;
    // Linear probing, wrapping at the table's end; comparing hashes first spares most byte
    // comparisons.
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const std::uint32_t taken = m_slots[at];
        if (taken == 0)
            return at;
        const group& g = m_groups[taken - 1];
        if (g.hash == hash && std::string_view(m_keys).substr(g.key_at, g.key_size) == encoded)
            return at;
    }
}

std::span<const player_track* const> library_keys::matches(const key_view& key, std::string& encoded) const
{
    // A default-made index has no slots, and slot_of() needs at least one.
    if (m_slots.empty() || !complete(key))
        return {};
    encode(key, encoded);
    const std::uint32_t taken = m_slots[slot_of(encoded, std::hash<std::string_view>{}(encoded))];
    if (taken == 0)
        return {};
    const group& g = m_groups[taken - 1];
    // The span points into m_tracks, so it must not outlive this index.
    return {m_tracks.data() + g.first, g.count};
}

library_keys keys_of(const library_manager_impl& library)
{
    return library_keys(library);
}

std::span<const player_track* const> matches(const library_keys& library, const key_view& key, std::string& encoded)
{
    return library.matches(key, encoded);
}

} // namespace track_keys
