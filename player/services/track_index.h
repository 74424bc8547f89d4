#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

class player_track;

// The library's tracks by their ids: one open-addressed array of a track and its id's hash, at
// most half full. A start adds every track of the library to it; a map with a node per track paid
// an allocation and a cache miss more for each.
class track_index {
public:
    // The place `id` would take: where a track of that id is, or the empty slot it would fill.
    struct place {
        std::size_t slot;
        std::size_t hash;
    };

    void reserve(std::size_t tracks);
    player_track* find(std::string_view id) const noexcept;
    // Makes room for one more track first, so that the place stays good for put().
    place place_for(std::string_view id);
    player_track* at(const place& where) const noexcept { return m_slots[where.slot].track; }
    // Puts `track`, whose id is the one `where` was found for, in that empty place.
    void put(const place& where, player_track& track) noexcept;
    // Asks the memory for the slot of `id`, for a caller that adds many tracks in a row: at a
    // start the table is far larger than the caches, and each slot a wait on memory.
    void prefetch(std::string_view id) const noexcept;
    // Takes out the track of `id`, if there is one.
    void erase(std::string_view id) noexcept;

private:
    struct slot {
        std::size_t hash = 0;
        player_track* track = nullptr;
    };
    std::size_t slot_of(std::string_view id, std::size_t hash) const noexcept;
    void rehash(std::size_t slots);

    std::vector<slot> m_slots;
    std::size_t m_used = 0;
};
