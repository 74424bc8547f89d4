/*
 * Finds tracks by id with linear probing in a power-of-two array. A search starts at the low bits
 * of the id's hash and walks on, wrapping at the end, until it meets the id or an empty slot. An
 * insert is place_for() and then put(), with no other change to the table between them, since a
 * rehash or an erase moves tracks.
 */
#include "services/track_index.h"

#include <functional>

#include "services/player_track.h"

namespace {

std::size_t hash_of(std::string_view id) noexcept
{
    return std::hash<std::string_view>{}(id);
}

} // namespace

void track_index::reserve(std::size_t tracks)
{
    // A power of two lets a mask pick the slot: 100 tracks need 200 slots and get 256.
    std::size_t slots = 16;
    while (slots < 2 * tracks)
        slots *= 2;
    if (slots > m_slots.size())
        rehash(slots);
}

// Needs at least one empty slot, or the walk for an absent id would not end. Comparing hashes
// first spares reading the ids of most other tracks.
std::size_t track_index::slot_of(std::string_view id, std::size_t hash) const noexcept
{
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const slot& here = m_slots[at];
        if (!here.track || (here.hash == hash && here.track->id() == id))
            return at;
    }
}

void track_index::rehash(std::size_t slots)
{
    std::vector<slot> old(slots);
    old.swap(m_slots);
    const std::size_t mask = m_slots.size() - 1;
    for (const slot& taken : old) {
        if (!taken.track)
            continue;
        // The ids are already distinct, so the stored hash and an empty slot are enough; no id is
        // read.
        std::size_t at = taken.hash & mask;
        while (m_slots[at].track)
            at = (at + 1) & mask;
        m_slots[at] = taken;
    }
}

player_track* track_index::find(std::string_view id) const noexcept
{
    return m_slots.empty() ? nullptr : m_slots[slot_of(id, hash_of(id))].track;
}

track_index::place track_index::place_for(std::string_view id)
{
    // The ninth track in 16 slots makes 18 > 16, so the table doubles to 32 before the search.
    if (2 * (m_used + 1) > m_slots.size())
        rehash(m_slots.empty() ? 16 : 2 * m_slots.size());
    const std::size_t hash = hash_of(id);
    return {slot_of(id, hash), hash};
}

void track_index::prefetch(std::string_view id) const noexcept
{
    if (!m_slots.empty())
        __builtin_prefetch(&m_slots[hash_of(id) & (m_slots.size() - 1)]);
}

void track_index::put(const place& where, player_track& track) noexcept
{
    m_slots[where.slot] = {where.hash, &track};
    ++m_used;
}

void track_index::erase(std::string_view id) noexcept
{
    if (m_slots.empty())
        return;
    const std::size_t mask = m_slots.size() - 1;
    std::size_t hole = slot_of(id, hash_of(id));
    if (!m_slots[hole].track)
        return;
    m_slots[hole] = {};
    --m_used;
    // Each track after the hole, up to the next empty slot, moves into it unless its own slot
    // lies after the hole: a search must never meet an empty slot before the track it seeks.
    for (std::size_t at = (hole + 1) & mask; m_slots[at].track; at = (at + 1) & mask) {
        // With the hole at 14 and a track at 1, past the wrap, a home of 15 stays and a home of 14
        // moves.
        const std::size_t home = m_slots[at].hash & mask;
        const bool stays = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
        if (stays)
            continue;
        m_slots[hole] = m_slots[at];
        m_slots[at] = {};
        hole = at;
    }
}
