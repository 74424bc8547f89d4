#include "device/pending_plays.h"

#include <unordered_map>
#include <vector>

#include "capture/push_played_track.h"
#include "host/service_lookup.h"
#include "settings/settings.h"

pending_plays::~pending_plays()
{
    clear();
}

void pending_plays::clear() noexcept
{
    while (m_head)
        remove_front();
}

void pending_plays::append(const pending_play& play)
{
    node* added = new node{play};
    added->prev = m_tail;
    if (m_tail)
        m_tail->next = added;
    else
        m_head = added;
    m_tail = added;
    ++m_count;
}

void pending_plays::remove_front() noexcept
{
    unlink(m_head);
}

void pending_plays::unlink(node* removed) noexcept
{
    (removed->prev ? removed->prev->next : m_head) = removed->next;
    (removed->next ? removed->next->prev : m_tail) = removed->prev;
    --m_count;
    delete removed;
}

pending_plays::node* pending_plays::merge_sort(node* head, std::uint32_t length) noexcept
{
    if (length < 2) {
        if (head)
            head->next = nullptr;
        return head;
    }
    const std::uint32_t left_length = length / 2;
    node* right = head;
    for (std::uint32_t i = 0; i < left_length; ++i)
        right = right->next;
    node* left = merge_sort(head, left_length);
    right = merge_sort(right, length - left_length);

    // Singly linked while merging; prev links are restored by the caller.
    node merged_head;
    node* tail = &merged_head;
    while (left && right) {
        // The later run goes first only when strictly earlier: that keeps the sort stable.
        if (right->play.played_at < left->play.played_at) {
            tail->next = right;
            right = right->next;
        } else {
            tail->next = left;
            left = left->next;
        }
        tail = tail->next;
    }
    tail->next = left ? left : right;
    return merged_head.next;
}

void pending_plays::sort_by_played_at() noexcept
{
    if (m_count < 2)
        return;
    m_head = merge_sort(m_head, m_count);
    node* prev = nullptr;
    for (node* n = m_head; n; n = n->next) {
        n->prev = prev;
        prev = n;
    }
    m_tail = prev;
}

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

// The queued plays in time order, with the index of each track's last play. Tracks are the
// same exactly when their handles are, so the handle's address is the key.
struct queued_tracks {
    std::vector<const metadb_handle*> plays;
    std::unordered_map<const metadb_handle*, std::uint32_t> last_play;

    explicit queued_tracks(const pending_plays& queue)
    {
        plays.reserve(queue.count());
        last_play.reserve(queue.count());
        queue.for_each([&](const pending_play& play) {
            last_play.insert_or_assign(play.track.get(), static_cast<std::uint32_t>(plays.size()));
            plays.push_back(play.track.get());
        });
    }

    bool repeats() const noexcept { return last_play.size() != plays.size(); }
    bool is_last_play(std::uint32_t index) const { return last_play.find(plays[index])->second == index; }
};

// Marks the positions of the items whose track is queued.
class queued_item_finder final : public enum_items_callback {
public:
    queued_item_finder(const queued_tracks& tracks, bit_array_bittable& found) : m_tracks(tracks), m_found(found) {}

    bool on_item(std::uint32_t position, const metadb_handle_ptr& item, bool) override
    {
        if (m_tracks.last_play.find(item.get()) != m_tracks.last_play.end()) {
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

    if (finder.count() > 0 || !tracks.repeats()) {
        metadb_handle_list appended;
        if (add_played) {
            appended.reserve(static_cast<std::uint32_t>(tracks.last_play.size()));
            std::uint32_t index = 0;
            queue.for_each([&](const pending_play& play) {
                if (tracks.is_last_play(index++))
                    appended.add_item(play.track);
            });
        }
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

    if (!add_played) {
        queue.clear();
        return;
    }
    // Nothing old to remove, but a track repeats: only a removal shows whether the playlist
    // takes one, so every play is appended and the earlier plays of a track removed after.
    // A playlist that refuses keeps every play, as pushing them in turn leaves it.
    bit_array_bittable earlier(count + static_cast<std::uint32_t>(tracks.plays.size()));
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(tracks.plays.size()); ++i)
        earlier.set(count + i, !tracks.is_last_play(i));
    append_unselected(playlists, target, every_play(queue));
    try {
        playlists.playlist_remove_items(target, earlier);
    } catch (...) {
        // Every play is in the playlist now, but an earlier play of a repeated track stands
        // where its later one should be alone: those wait, and the next flush moves the track.
        std::uint32_t index = 0;
        queue.remove_if([&](const pending_play&) noexcept { return tracks.is_last_play(index++); });
        throw;
    }
    queue.clear();
}

} // namespace

void flush_pending_plays()
{
    pending_plays& queue = the_pending_plays();
    if (queue.empty())
        return;
    queue.sort_by_played_at();
    if (!manage_enabled) {
        queue.clear();
        return;
    }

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
    append_unselected(*playlists, target, every_play(queue));
    queue.clear();
}

namespace {
// Constant-initialised: the queue exists before any other static of the module runs.
constinit pending_plays g_pending_plays;
} // namespace

pending_plays& the_pending_plays() noexcept
{
    return g_pending_plays;
}
