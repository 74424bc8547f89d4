/*
 * Holds playlists as vectors of uncounted track pointers and addresses them by index. Each host
 * call reports to the fault injector before it reads or changes a playlist, so a simulated failure
 * leaves the data as it was. Name and count queries answer a bad index with false or 0, while
 * enumerating, removing and inserting items throw.
 */
#include "services/playlist_manager_impl.h"

#include <stdexcept>

#include "services/fault_injector.h"
#include "services/player_track.h"

// The reference holds only until a playlist is created or removed, since either can move the
// elements.
playlist_manager_impl::playlist& playlist_manager_impl::checked(std::uint32_t index)
{
    if (index >= m_playlists.size())
        throw std::out_of_range("no playlist at that index");
    return m_playlists[index];
}

std::uint32_t playlist_manager_impl::get_playlist_count()
{
    m_faults.on_call("playlist_manager::get_playlist_count");
    return static_cast<std::uint32_t>(m_playlists.size());
}

bool playlist_manager_impl::playlist_get_name(std::uint32_t index, pfc::string_base& out)
{
    m_faults.on_call("playlist_manager::playlist_get_name");
    if (index >= m_playlists.size() || m_playlists[index].name_unreadable)
        return false;
    const std::string& name = m_playlists[index].name;
    out.set_string(name.data(), name.size());
    return true;
}

std::uint32_t playlist_manager_impl::playlist_get_item_count(std::uint32_t index)
{
    m_faults.on_call("playlist_manager::playlist_get_item_count");
    return index < m_playlists.size() ? static_cast<std::uint32_t>(m_playlists[index].items.size()) : 0;
}

void playlist_manager_impl::playlist_enum_items(
    std::uint32_t index, enum_items_callback& visitor, const pfc::bit_array& mask)
{
    m_faults.on_call("playlist_manager::playlist_enum_items");
    const std::vector<item>& items = checked(index).items;
    // A host hands each item by reference to the handle it holds, without counting. The
    // playlist's own pointers are uncounted, so one handle is lent per visit and given back
    // without a release, whatever the visitor does.
    struct lent_handle {
        metadb_handle_ptr handle;
        ~lent_handle() { handle.detach(); }
    } lent;
    for (std::uint32_t position = 0; position < items.size(); ++position) {
        if (!mask.get(position))
            continue;
        // Drops the previous track without a release before the next is lent; on the first pass
        // the handle is still empty.
        lent.handle.detach();
        lent.handle.attach(items[position].track);
        if (!visitor.on_item(position, lent.handle, items[position].selected))
            break;
    }
}

bool playlist_manager_impl::playlist_remove_items(std::uint32_t index, const pfc::bit_array& mask)
{
    m_faults.on_call("playlist_manager::playlist_remove_items");
    playlist& target = checked(index);
    if (target.refuses_removals)
        return false;
    // Erased in place, as a host does: the kept items move down over the removed ones.
    std::vector<item>& items = target.items;
    // `kept` is the next free place and never passes `position`, so no unread item is overwritten.
    // With A B C D and position 1 masked, C moves to 1, D to 2, and kept ends at 3.
    std::size_t kept = 0;
    for (std::uint32_t position = 0; position < items.size(); ++position) {
        if (!mask.get(position))
            items[kept++] = items[position];
    }
    // Compared before the resize, which makes the two sizes equal.
    const bool removed = kept != items.size();
    items.resize(kept);
    return removed;
}

std::uint32_t playlist_manager_impl::playlist_insert_items(
    std::uint32_t index, std::uint32_t base, const metadb_handle_list& items, const pfc::bit_array& selection)
{
    m_faults.on_call("playlist_manager::playlist_insert_items");
    std::vector<item>& target = checked(index).items;
    const auto size = static_cast<std::uint32_t>(target.size());
    // A base past the end appends: base 9 in a playlist of 4 inserts at 4, and 4 is returned.
    const std::uint32_t at = base > size ? size : base;
    std::vector<item> inserted;
    inserted.reserve(items.get_count());
    for (std::uint32_t i = 0; i < items.get_count(); ++i) {
        // Every handle the component can pass is one of ours.
        auto* track = static_cast<player_track*>(items[i].get());
        // The selection mask is indexed by final playlist position, not by place in `items`:
        // inserting at 5, the third item asks for bit 7.
        inserted.push_back({track, selection.get(at + i)});
    }
    // Inserted in one step, so the items after `at` shift once and the new ones keep their order.
    target.insert(target.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
    return at;
}

std::uint32_t playlist_manager_impl::create(std::string name)
{
    // New playlists go last, so existing indices stay valid.
    m_playlists.push_back({std::move(name), {}});
    return static_cast<std::uint32_t>(m_playlists.size() - 1);
}

std::uint32_t playlist_manager_impl::find(const std::string& name) const
{
    for (std::uint32_t i = 0; i < m_playlists.size(); ++i) {
        if (m_playlists[i].name == name)
            return i;
    }
    return pfc_infinite;
}

void playlist_manager_impl::remove(std::uint32_t index)
{
    // The index must be in range, as it is not checked here; later playlists move down by one.
    m_playlists.erase(m_playlists.begin() + static_cast<std::ptrdiff_t>(index));
}
