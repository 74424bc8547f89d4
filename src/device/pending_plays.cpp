#include "device/pending_plays.h"

#include <utility>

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

void pending_plays::sort_by_played_at(std::vector<const metadb_handle_ptr*>* in_order) noexcept
{
    // Plays mostly arrive in time order; then one pass is all the sort costs.
    bool sorted = true;
    for (const node* n = m_head; n && n->next && sorted; n = n->next)
        sorted = n->play.played_at <= n->next->play.played_at;
    if (sorted && !in_order)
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
// Constant-initialised: the queue exists before any other static of the module runs.
constinit pending_plays g_pending_plays;
} // namespace

pending_plays& the_pending_plays() noexcept
{
    return g_pending_plays;
}
