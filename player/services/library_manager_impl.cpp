/*
 * Keeps tracks in three places: m_store owns them, m_library lists them in order, and m_by_id
 * finds them by ID. A stored track need not be listed, and a listed one need not be indexed. Edits
 * to the list raise m_changes.
 */
#include "services/library_manager_impl.h"

#include <algorithm>
#include <stdexcept>

#include "services/fault_injector.h"
#include "text/quoted_text.h"

void library_manager_impl::get_all_items(metadb_handle_list& out)
{
    m_faults.on_call("library_manager::get_all_items");
    out.reserve(out.get_count() + static_cast<std::uint32_t>(m_library.size()));
    // A track whose file is gone stays for the playlists that hold it, but is offered for
    // nothing: a device's play of the song belongs to the file that is there.
    for (player_track* track : m_library) {
        if (!track->gone())
            out.add_item(track);
    }
}

void library_manager_impl::rename(player_track& track, std::string id)
{
    // The new ID is checked before anything changes. An indexed track's own present ID counts as
    // taken too.
    if (m_by_id.find(id))
        throw std::invalid_argument("track " + quote_text(id) + " exists already");
    // The index reads IDs from the tracks, so the entry must go while the track still has its old
    // one. set_id counts the change itself.
    m_by_id.erase(track.id());
    track.set_id(std::move(id));
    ++m_renames;
    m_by_id.put(m_by_id.place_for(track.id()), track);
}

void library_manager_impl::unlist(player_track& track)
{
    // A track added through list() is not indexed, and another track may be indexed under the same
    // ID; that entry must stay.
    if (m_by_id.find(track.id()) == &track)
        m_by_id.erase(track.id());
    m_library.erase(std::remove(m_library.begin(), m_library.end(), &track), m_library.end());
    ++m_changes;
}

player_track& library_manager_impl::add(std::string id, track_tags tags, double length)
{
    // One search serves both the check and the insertion, as nothing touches the index in between.
    const track_index::place where = m_by_id.place_for(id);
    if (m_by_id.at(where))
        throw std::invalid_argument("track " + quote_text(id) + " exists already");
    auto& track =
        m_store.emplace_back(std::make_unique<player_track>(m_faults, std::move(id), std::move(tags), length));
    track->m_changes = &m_changes;
    m_library.push_back(track.get());
    m_by_id.put(where, *track);
    ++m_changes;
    return *track;
}

player_track& library_manager_impl::add_unlisted(track_tags tags, double length)
{
    auto& track =
        m_store.emplace_back(std::make_unique<player_track>(m_faults, std::string(), std::move(tags), length));
    return *track;
}

std::unique_ptr<player_track> library_manager_impl::make_unlisted(track_tags tags, double length)
{
    return std::make_unique<player_track>(m_faults, std::string(), std::move(tags), length);
}

player_track* library_manager_impl::find(const std::string& id) const
{
    return m_by_id.find(id);
}

long long library_manager_impl::track_references() const noexcept
{
    // Goes through the store, so unlisted tracks count, but those from make_unlisted only once
    // adopted.
    long long total = 0;
    for (const auto& track : m_store)
        total += track->references();
    return total;
}
