#pragma once

#include <cstdint>
#include <vector>

#include "host/metadb_handle.h"

// One device play waiting to be pushed: the matched library track and the device's play time.
struct pending_play {
    metadb_handle_ptr track;
    std::uint64_t played_at = 0;
};

// The process-wide queue of device plays, in the order they were appended, the latest last
// (the flush sorts it by play time). It owns its entries; each holds one reference on its
// track. Main thread only, no lock.
class pending_plays {
public:
    constexpr pending_plays() noexcept = default;
    pending_plays(const pending_plays&) = delete;
    pending_plays& operator=(const pending_plays&) = delete;
    // Discards what is still waiting, releasing the references, without pushing.
    ~pending_plays();

    // Appends a copy at the end; on allocation failure the queue is left as it was.
    void append(const pending_play& play);
    std::uint32_t count() const noexcept { return m_count; }
    bool empty() const noexcept { return m_count == 0; }

    // The front entry; the queue must not be empty.
    const pending_play& front() const noexcept { return m_head->play; }
    void remove_front() noexcept;
    void clear() noexcept;
    // Removes each entry for which `drop` is true, visiting from the front; the rest keep their
    // order. `drop` must not throw.
    template <class Predicate> void remove_if(Predicate&& drop) noexcept
    {
        for (node* n = m_head; n;) {
            node* next = n->next;
            if (drop(n->play))
                unlink(n);
            n = next;
        }
    }

    // Stable ascending sort on unsigned played_at: a merge sort of the linked entries, which
    // relinks them in place and allocates nothing.
    void sort_by_played_at() noexcept { sort_by_played_at(nullptr); }
    // The same, and `in_order` (which must have room for count() more) receives each entry's
    // track, in the new order, from the pass that links them: a caller that reads them all
    // afterwards saves walking entries scattered over the heap once more.
    void sort_by_played_at(std::vector<const metadb_handle_ptr*>& in_order) noexcept { sort_by_played_at(&in_order); }

    template <class Visitor> void for_each(Visitor&& visit) const
    {
        for (const node* n = m_head; n; n = n->next)
            visit(n->play);
    }

private:
    struct node {
        pending_play play;
        node* prev = nullptr;
        node* next = nullptr;
    };
    static node* merge(node* earlier, node* later) noexcept;
    void sort_by_played_at(std::vector<const metadb_handle_ptr*>* in_order) noexcept;
    // Leaves the entries linked forward only.
    void merge_sort() noexcept;
    void unlink(node* removed) noexcept;

    node* m_head = nullptr;
    node* m_tail = nullptr;
    std::uint32_t m_count = 0;
};

// The one queue of the module.
pending_plays& the_pending_plays() noexcept;
