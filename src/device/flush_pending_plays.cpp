#include "device/flush_pending_plays.h"

#include <cstdint>
#include <memory_resource>
#include <unordered_set>
#include <vector>

#include "capture/push_played_track.h"
#include "device/pending_plays.h"
#include "host/service_lookup.h"
#include "settings/settings.h"

namespace {

// The pushes one play at a time, each from the front and removed after it returned.
void push_each(pending_plays& queue)
{
    while (!queue.empty()) {
        metadb_handle_ptr track = queue.front().track;
        push_played_track(track);
        queue.remove_front();
    }
}

// Which of the queued plays a list of them holds.
enum class listed_plays { every_play, last_play_of_each_track };

// The queued plays in time order, the set of their tracks, and which play is its track's last.
// Tracks are the same exactly when their handles are, so the handle's address is the key.
struct queued_tracks {
    // The queue's own handles, so that a list of them takes one reference each.
    std::vector<const metadb_handle_ptr*> plays;
    // Holds no references: the queue keeps the tracks alive. Its nodes come from one block that
    // goes at once: a session that flushes 10,000 plays into 100,000 items (bench_session) took
    // 3.33 to 3.49 ms so, against 3.52 to 3.69 ms with each node allocated and freed alone.
    std::pmr::monotonic_buffer_resource nodes;
    std::pmr::unordered_set<const metadb_handle*> set{&nodes};
    std::vector<bool> last_play;

    // Sorts the queue.
    explicit queued_tracks(pending_plays& queue) : last_play(queue.count())
    {
        plays.reserve(queue.count());
        set.reserve(queue.count());
        queue.sort_by_played_at(plays);
        // From the latest play back, a track seen for the first time is at its last play.
        for (std::size_t i = plays.size(); i-- > 0;)
            last_play[i] = set.insert(plays[i]->get()).second;
    }

    bool repeats() const noexcept { return set.size() != last_play.size(); }

    // The queued tracks in time order: every play, or each track once at its last play.
    metadb_handle_list list(listed_plays which) const
    {
        const bool last_plays_only = which == listed_plays::last_play_of_each_track;
        metadb_handle_list list;
        list.reserve(static_cast<std::uint32_t>(last_plays_only ? set.size() : plays.size()));
        for (std::size_t i = 0; i < plays.size(); ++i) {
            if (last_play[i] || !last_plays_only)
                list.add_item(*plays[i]);
        }
        return list;
    }
    bool holds(const metadb_handle* track) const { return set.contains(track); }
};

// Marks the positions of the items whose track is queued.
class queued_item_finder final : public enum_items_callback {
public:
    queued_item_finder(const queued_tracks& tracks, bit_array_bittable& found) : m_tracks(tracks), m_found(found) {}

    bool on_item(std::uint32_t position, const metadb_handle_ptr& item, bool) override
    {
        if (m_tracks.holds(item.get())) {
            m_found.set(position, true);
            ++m_count;
        }
        return true;
    }

    std::uint32_t count() const noexcept { return m_count; }

private:
    const queued_tracks& m_tracks;
    bit_array_bittable& m_found;
    std::uint32_t m_count = 0;
};

metadb_handle_list every_play(const pending_plays& queue)
{
    metadb_handle_list list;
    list.reserve(queue.count());
    queue.for_each([&](const pending_play& play) { list.add_item(play.track); });
    return list;
}

// Pushing the plays in turn with removal and adding on leaves the old items whose track is not
// queued, then each queued track once, in the order of its last play. That is one walk, one
// removal and one append. Until the append has returned the queue keeps every play, so a
// failure after the removal loses none: the next flush appends them.
void flush_moving_to_the_end(pending_plays& queue, playlist_manager& playlists, std::uint32_t target)
{
    const queued_tracks tracks(queue);
    const std::uint32_t count = playlists.playlist_get_item_count(target);
    bit_array_bittable old_items(count);
    queued_item_finder finder(tracks, old_items);
    playlists.playlist_enum_items(target, finder, bit_array_true());

    if (finder.count() > 0 || !tracks.repeats() || !add_played) {
        const metadb_handle_list appended =
            add_played ? tracks.list(listed_plays::last_play_of_each_track) : metadb_handle_list();
        if (finder.count() > 0) {
            playlists.playlist_remove_items(target, old_items);
            // A playlist that did not take the removal as asked holds what no batch can know:
            // the plays go one at a time, as they would have from the start.
            if (playlists.playlist_get_item_count(target) != count - finder.count()) {
                push_each(queue);
                return;
            }
        }
        if (add_played)
            append_unselected(playlists, target, appended);
        queue.clear();
        return;
    }

    // Nothing old to remove, but a track repeats and is added: only a removal shows whether the
    // playlist takes one, so every play is appended and the earlier plays of a track removed
    // after. A playlist that refuses keeps every play, as pushing them in turn leaves it.
    const auto plays = static_cast<std::uint32_t>(tracks.last_play.size());
    bit_array_bittable earlier(count + plays);
    for (std::uint32_t i = 0; i < plays; ++i)
        earlier.set(count + i, !tracks.last_play[i]);
    append_unselected(playlists, target, tracks.list(listed_plays::every_play));
    try {
        playlists.playlist_remove_items(target, earlier);
    } catch (...) {
        // Every play is in the playlist now, but an earlier play of a repeated track stands
        // where its later one should be alone: those wait, and the next flush moves the track.
        std::uint32_t index = 0;
        queue.remove_if([&](const pending_play&) noexcept { return tracks.last_play[index++]; });
        throw;
    }
    const std::uint32_t removed = count + plays - playlists.playlist_get_item_count(target);
    if (removed != 0 && removed != plays - tracks.set.size()) {
        // A playlist that took only part of the removal: every play is in it, but which of a
        // track's plays went is not known. The earlier plays leave the queue, and each track's
        // last play is pushed alone, which moves the track to the end once.
        std::uint32_t index = 0;
        queue.remove_if([&](const pending_play&) noexcept { return !tracks.last_play[index++]; });
        push_each(queue);
        return;
    }
    queue.clear();
}

} // namespace

void flush_pending_plays()
{
    pending_plays& queue = the_pending_plays();
    if (queue.empty())
        return;
    if (!manage_enabled) {
        queue.clear();
        return;
    }

    // The queue is sorted once it is known what to write; every flush sorts it before it
    // writes, so a lookup that fails first leaves nothing out of order that matters.
    auto playlists = standard_api_create_t<playlist_manager>();
    const std::uint32_t target = find_target_playlist(*playlists, target_playlist.view());
    if (target == pfc_infinite || (!remove_played && !add_played)) {
        queue.clear();
        return;
    }
    if (remove_played) {
        flush_moving_to_the_end(queue, *playlists, target);
        return;
    }
    queue.sort_by_played_at();
    append_unselected(*playlists, target, every_play(queue));
    queue.clear();
}
