/*
 * Rewrites the target playlist after a play: the playlist is found by name, the track's old
 * entries are taken out one at a time, and the track is then appended. The name lookup and the
 * append also serve the flush of queued device plays, so both routes choose the same playlist and
 * add items alike.
 */
#include "capture/push_played_track.h"

#include <optional>

#include "host/service_lookup.h"
#include "host/stricmp_utf8.h"
#include "settings/settings.h"

namespace {

class first_position_finder final : public enum_items_callback {
public:
    explicit first_position_finder(const metadb_handle_ptr& track) : m_track(track) {}

    bool on_item(std::uint32_t position, const metadb_handle_ptr& item, bool) override
    {
        // Handles are compared, not tags, so another handle with equal tags is no match.
        if (item != m_track)
            return true;
        m_position = position;
        return false;
    }

    std::uint32_t position() const { return m_position; }

private:
    // Held by reference: the caller's handle must outlive the finder.
    const metadb_handle_ptr& m_track;
    std::uint32_t m_position = pfc_infinite;
};

} // namespace

std::uint32_t find_target_playlist(playlist_manager& playlists, std::string_view name)
{
    const std::uint32_t count = playlists.get_playlist_count();
    pfc::string8 candidate;
    for (std::uint32_t i = 0; i < count; ++i) {
        // An unreadable name ends the search, even if a later playlist would match.
        if (!playlists.playlist_get_name(i, candidate))
            return pfc_infinite;
        if (stricmp_utf8_ex(candidate.get_ptr(), candidate.length(), name.data(), name.size()) == 0)
            return i;
    }
    return pfc_infinite;
}

std::uint32_t find_first_position(playlist_manager& playlists, std::uint32_t playlist, const metadb_handle_ptr& track)
{
    first_position_finder finder(track);
    playlists.playlist_enum_items(playlist, finder, bit_array_true());
    return finder.position();
}

void append_unselected(playlist_manager& playlists, std::uint32_t playlist, const metadb_handle_list& items)
{
    const std::uint32_t count = playlists.playlist_get_item_count(playlist);
    playlists.playlist_insert_items(playlist, pfc_infinite, items, bit_array_bittable(count));
}

void push_played_track(metadb_handle_ptr track)
{
    if (!manage_enabled)
        return;

    auto playlists = standard_api_create_t<playlist_manager>();
    const std::uint32_t target = find_target_playlist(*playlists, target_playlist.view());
    if (target == pfc_infinite)
        return;

    if (remove_played) {
        std::optional<std::uint32_t> count;
        for (;;) {
            // Each removal shifts the later items, so the search starts over. With the track at 2
            // and 5 of 8 items, removing 2 leaves 7 and the other is found at 4; removing that
            // leaves 6, and the third search ends the loop.
            const std::uint32_t position = find_first_position(*playlists, target, track);
            if (position == pfc_infinite)
                break;
            if (!count)
                count = playlists->playlist_get_item_count(target);
            playlists->playlist_remove_items(target, bit_array_one(position));
            // A playlist that refuses the removal would otherwise be searched forever.
            const std::uint32_t after = playlists->playlist_get_item_count(target);
            if (after >= *count)
                break;
            count = after;
        }
    }

    // Appending comes after the removal loop, which would otherwise take out the new entry too. It
    // also runs when the playlist refused a removal.
    if (add_played) {
        metadb_handle_list items;
        items.add_item(track);
        append_unselected(*playlists, target, items);
    }
}
