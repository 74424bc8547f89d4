#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "services/counted_service.h"
#include "host/library_manager.h"
#include "services/player_track.h"
#include "services/track_index.h"

class fault_injector;

// The media library, and the store of every track the player knows (library tracks and
// device-side tracks alike). Tracks live as long as the player.
class library_manager_impl final : public counted_service<library_manager> {
public:
    explicit library_manager_impl(fault_injector& faults) : m_faults(faults) {}

    void get_all_items(metadb_handle_list& out) override;

    // Adds a library track; throws std::invalid_argument when the id is taken.
    player_track& add(std::string id, track_tags tags, double length);
    // A track outside the library (a device's own copy, say).
    player_track& add_unlisted(track_tags tags, double length);
    // One that the caller holds, to free or to hand to adopt() when it is done with it.
    std::unique_ptr<player_track> make_unlisted(track_tags tags, double length);
    // Keeps a track made by make_unlisted for as long as the player, for whoever holds it.
    void adopt(std::unique_ptr<player_track> track) { m_store.push_back(std::move(track)); }
    // The tracks the store keeps, listed or not.
    std::size_t stored() const noexcept { return m_store.size(); }
    // Appends a track made by add_unlisted to the library list, where find() does not reach it.
    // A benchmark builds its tracks in one order and lists them in another, as a long-running
    // host's heap holds them.
    void list(player_track& track)
    {
        // Counted from now on: an unlisted track is no part of the profile.
        track.m_changes = &m_changes;
        m_library.push_back(&track);
        ++m_changes;
    }
    // For a caller about to add the track `id` among many.
    void prefetch(const std::string& id) const noexcept { m_by_id.prefetch(id); }
    // The library track `id`, or null.
    player_track* find(const std::string& id) const;

    // Gives `track` the ID `id` (not taken); throws std::invalid_argument when it is.
    void rename(player_track& track, std::string id);
    // Takes `track` off the library list; it lives on, for whoever holds it.
    void unlist(player_track& track);

    const std::vector<player_track*>& tracks() const noexcept { return m_library; }
    void reserve(std::size_t count)
    {
        m_library.reserve(count);
        m_by_id.reserve(count);
    }

    // Grows with every change of what the profile keeps of the library: a track added, listed,
    // unlisted or renamed, new tags, a new stamp, gone or back. The renames have a count of their
    // own, since a playlist names its tracks by their ids.
    std::uint64_t changes() const noexcept { return m_changes; }
    std::uint64_t renames() const noexcept { return m_renames; }

    // References the component holds on any track.
    long long track_references() const noexcept;

private:
    fault_injector& m_faults;
    std::deque<std::unique_ptr<player_track>> m_store;
    std::vector<player_track*> m_library;
    // By the tracks' own ids: tracks never move, and the ids are not held twice.
    track_index m_by_id;
    std::uint64_t m_changes = 0;
    std::uint64_t m_renames = 0;
};
