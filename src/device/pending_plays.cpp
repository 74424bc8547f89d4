#include "device/pending_plays.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "capture/push_played_track.h"
#include "device/handle_set.h"
#include "host/service_lookup.h"
#include "settings/settings.h"

pending_plays::~pending_plays()
{
    clear();
}

void pending_plays::clear() noexcept
{
    // Empty before the first entry goes, and no entry relinked on the way.
    node* n = std::exchange(m_head, nullptr);
    m_tail = nullptr;
    m_count = 0;
    while (n)
        delete std::exchange(n, n->next);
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

pending_plays::node* pending_plays::merge(node* earlier, node* later) noexcept
{
    // Singly linked while sorting; prev links are restored at the end. Each step picks without
    // a branch: with play times in no order a branch would be mispredicted every other time.
    node merged_head;
    node* tail = &merged_head;
    while (earlier && later) {
        // The later run goes first only when strictly earlier: that keeps the sort stable.
        const bool take_later = later->play.played_at < earlier->play.played_at;
        node* taken = take_later ? later : earlier;
        tail->next = taken;
        tail = taken;
        later = take_later ? later->next : later;
        earlier = take_later ? earlier : earlier->next;
    }
    tail->next = earlier ? earlier : later;
    return merged_head.next;
}

void pending_plays::merge_sort() noexcept
{
    // Bottom-up: run[i] holds a sorted run of 2^i entries, or none. Each entry from the front
    // carries into the runs as in a binary counter, so runs merge while their entries are fresh
    // in the cache and no run is walked to find its middle. A higher run always holds entries
    // appended before those of a lower one.
    node* run[33] = {};
    for (node* n = m_head; n;) {
        node* next = n->next;
        n->next = nullptr;
        std::size_t i = 0;
        for (; run[i]; ++i) {
            n = merge(run[i], n);
            run[i] = nullptr;
        }
        run[i] = n;
        n = next;
    }
    node* merged = nullptr;
    for (node* r : run) {
        if (r)
            merged = merge(r, merged);
    }
    m_head = merged;
}

bool pending_plays::sort_by_index(std::vector<const metadb_handle_ptr*>* in_order) noexcept
{
    // The entries lie wherever the heap put them, and play times in no order defeat the branch
    // predictor at every comparison: a merge over the entries waited on both. Instead the keys
    // go into one block with their entries and are sorted there a byte at a time, least
    // significant first (each pass stable), skipping the bytes that all keys share; then the
    // entries are relinked once.
    using keyed = std::pair<std::uint64_t, node*>;
    std::vector<keyed> order;
    std::vector<keyed> buffer;
    try {
        order.reserve(m_count);
        buffer.resize(m_count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::uint64_t all_ones = ~std::uint64_t{0};
    std::uint64_t any_ones = 0;
    for (node* n = m_head; n; n = n->next) {
        order.emplace_back(n->play.played_at, n);
        all_ones &= n->play.played_at;
        any_ones |= n->play.played_at;
    }
    const std::uint64_t varying = all_ones ^ any_ones;
    for (unsigned shift = 0; shift < 64; shift += 8) {
        if (((varying >> shift) & 0xFF) == 0)
            continue;
        std::size_t start[257] = {};
        for (const keyed& k : order)
            ++start[((k.first >> shift) & 0xFF) + 1];
        for (std::size_t digit = 1; digit < 257; ++digit)
            start[digit] += start[digit - 1];
        for (const keyed& k : order)
            buffer[start[(k.first >> shift) & 0xFF]++] = k;
        order.swap(buffer);
    }
    node* prev = nullptr;
    for (const keyed& k : order) {
        k.second->prev = prev;
        (prev ? prev->next : m_head) = k.second;
        prev = k.second;
        if (in_order)
            in_order->push_back(&prev->play.track);
    }
    prev->next = nullptr;
    m_tail = prev;
    return true;
}

void pending_plays::sort_by_played_at(std::vector<const metadb_handle_ptr*>* in_order) noexcept
{
    // Plays mostly arrive in time order; then one pass is all the sort costs.
    bool sorted = true;
    for (const node* n = m_head; n && n->next && sorted; n = n->next)
        sorted = n->play.played_at <= n->next->play.played_at;
    if (sorted && !in_order)
        return;

    // A short queue sorts in the cache as it lies; a long one by an index, unless no memory
    // is left for that.
    constexpr std::uint32_t index_from = 64;
    if (!sorted && m_count >= index_from && sort_by_index(in_order))
        return;
    if (!sorted)
        merge_sort();
    node* prev = nullptr;
    for (node* n = m_head; n; n = n->next) {
        n->prev = prev;
        prev = n;
        if (in_order)
            in_order->push_back(&n->play.track);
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

// The queued plays in time order, the set of their tracks, and which play is its track's last.
// Tracks are the same exactly when their handles are, so the handle's address is the key.
struct queued_tracks {
    // The queue's own handles, so that a list of them takes one reference each.
    std::vector<const metadb_handle_ptr*> plays;
    handle_set set;
    std::vector<bool> last_play;

    // Sorts the queue.
    explicit queued_tracks(pending_plays& queue) : set(queue.count()), last_play(queue.count())
    {
        plays.reserve(queue.count());
        queue.sort_by_played_at(plays);
        // From the latest play back, a track seen for the first time is at its last play.
        for (std::size_t i = plays.size(); i-- > 0;)
            last_play[i] = set.insert(plays[i]->get());
    }

    bool repeats() const noexcept { return set.size() != last_play.size(); }

    // The queued tracks in time order: every play, or each track once at its last play.
    metadb_handle_list list(bool last_plays_only) const
    {
        metadb_handle_list list;
        list.reserve(static_cast<std::uint32_t>(last_plays_only ? set.size() : plays.size()));
        for (std::size_t i = 0; i < plays.size(); ++i) {
            if (last_play[i] || !last_plays_only)
                list.add_item(*plays[i]);
        }
        return list;
    }
    bool holds(const metadb_handle* track) const noexcept { return set.contains(track); }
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
        const metadb_handle_list appended = add_played ? tracks.list(true) : metadb_handle_list();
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
    append_unselected(playlists, target, tracks.list(false));
    try {
        playlists.playlist_remove_items(target, earlier);
    } catch (...) {
        // Every play is in the playlist now, but an earlier play of a repeated track stands
        // where its later one should be alone: those wait, and the next flush moves the track.
        std::uint32_t index = 0;
        queue.remove_if([&](const pending_play&) noexcept { return tracks.last_play[index++]; });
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

namespace {
// Constant-initialised: the queue exists before any other static of the module runs.
constinit pending_plays g_pending_plays;
} // namespace

pending_plays& the_pending_plays() noexcept
{
    return g_pending_plays;
}
