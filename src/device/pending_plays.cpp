#include "device/pending_plays.h"

#include "capture/push_played_track.h"

pending_plays::~pending_plays()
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
    node* removed = m_head;
    m_head = removed->next;
    if (m_head)
        m_head->prev = nullptr;
    else
        m_tail = nullptr;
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

void flush_pending_plays()
{
    pending_plays& queue = the_pending_plays();
    if (queue.empty())
        return;
    queue.sort_by_played_at();
    while (!queue.empty()) {
        metadb_handle_ptr track = queue.front().track;
        push_played_track(track);
        queue.remove_front();
    }
}

namespace {
// Constant-initialised: the queue exists before any other static of the module runs.
constinit pending_plays g_pending_plays;
} // namespace

pending_plays& the_pending_plays() noexcept
{
    return g_pending_plays;
}
