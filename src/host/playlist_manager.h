#pragma once

#include <cstdint>

#include "host/bit_array.h"
#include "host/guid.h"
#include "host/metadb_handle.h"
#include "host/pfc_string.h"
#include "host/service_base.h"

// No playlist or no position as a result; the end of the playlist as an insert position.
inline constexpr std::uint32_t pfc_infinite = 0xFFFFFFFFu;

// Visitor for playlist_manager::playlist_enum_items.
class enum_items_callback {
public:
    // Called for each masked item in ascending position; return false to stop.
    virtual bool on_item(std::uint32_t position, const metadb_handle_ptr& item, bool selected) = 0;

protected:
    ~enum_items_callback() = default;
};

// The playlist service. Playlists by index and items by position, both from 0. Every
// operation may throw host errors (for instance std::bad_alloc). Main thread only.
class playlist_manager : public service_base {
public:
    static constexpr GUID class_guid = {0xD8D51855, 0xD79D, 0x49B8, {0x97, 0xA8, 0x06, 0x57, 0x85, 0xFA, 0x24, 0x26}};

    virtual std::uint32_t get_playlist_count() = 0;
    // Sets `out` to the playlist's name; false (and `out` unchanged) when it cannot be read.
    virtual bool playlist_get_name(std::uint32_t playlist, pfc::string_base& out) = 0;
    virtual std::uint32_t playlist_get_item_count(std::uint32_t playlist) = 0;
    virtual void playlist_enum_items(
        std::uint32_t playlist, enum_items_callback& visitor, const pfc::bit_array& mask) = 0;
    // Removes the masked items; the others keep their order. False when nothing was removed.
    virtual bool playlist_remove_items(std::uint32_t playlist, const pfc::bit_array& mask) = 0;
    // Inserts `items` at `base` (pfc_infinite: at the end), each selected as `selection` says
    // for its new position; returns the position of the first, or pfc_infinite on failure.
    virtual std::uint32_t playlist_insert_items(std::uint32_t playlist, std::uint32_t base,
        const metadb_handle_list& items, const pfc::bit_array& selection) = 0;

protected:
    ~playlist_manager() = default;
};
