#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/metadb_handle.h"

// A set of track handles by address, for a flush that asks of every item of a long playlist
// whether its track is queued. Open addressing in one block, at most half full, and in front of
// it eight bits per slot, one set where each handle's hash lands: most items' tracks are not
// queued, and for nearly all of them that one bit, in a block an eighth of the table's size,
// answers without touching the table. The standard library's node-based set costs a division
// and a pointer chase per lookup, which doubled the flush. Holds no references: the queue keeps
// the tracks alive.
class handle_set {
public:
    // Room for `expected` handles before the table grows; may throw std::bad_alloc.
    explicit handle_set(std::size_t expected) { resize(table_size_for(expected)); }

    // Adds `handle` (never null); true when it was not there yet. May throw std::bad_alloc
    // when the table grows, leaving the set as it was.
    bool insert(const metadb_handle* handle)
    {
        if (2 * (m_size + 1) > m_slots.size())
            grow();
        const metadb_handle** slot = find_slot(handle);
        if (*slot)
            return false;
        *slot = handle;
        mark(handle);
        ++m_size;
        return true;
    }

    bool contains(const metadb_handle* handle) const noexcept
    {
        const std::size_t bit = filter_bit(handle);
        if (!(m_filter[bit / 64] >> (bit % 64) & 1))
            return false;
        return *find_slot(handle) == handle;
    }
    std::size_t size() const noexcept { return m_size; }

    // The slot `handle` starts its probe at: the table's size and this are what a test needs to
    // make handles collide.
    std::size_t home_of(const metadb_handle* handle) const noexcept
    {
        return static_cast<std::size_t>(hash(handle) >> m_shift);
    }
    std::size_t table_size() const noexcept { return m_slots.size(); }

private:
    // Fibonacci hashing: the top bits of the product mix every bit of the address, also the low
    // ones that alignment leaves zero.
    static std::uint64_t hash(const metadb_handle* handle) noexcept
    {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle)) * 0x9E3779B97F4A7C15ull;
    }
    // Three more bits of the hash than the home slot: eight filter bits per slot.
    std::size_t filter_bit(const metadb_handle* handle) const noexcept
    {
        return static_cast<std::size_t>(hash(handle) >> (m_shift - 3));
    }
    void mark(const metadb_handle* handle) noexcept
    {
        const std::size_t bit = filter_bit(handle);
        m_filter[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }

    static std::size_t table_size_for(std::size_t expected)
    {
        std::size_t size = 8;
        while (size < 2 * expected)
            size *= 2;
        return size;
    }

    void resize(std::size_t size)
    {
        m_slots.assign(size, nullptr);
        m_filter.assign((size * 8 + 63) / 64, 0);
        unsigned bits = 0;
        while ((std::size_t{1} << bits) < size)
            ++bits;
        m_shift = 64 - bits;
    }

    void grow()
    {
        handle_set larger(m_slots.size());
        for (const metadb_handle* handle : m_slots) {
            if (handle) {
                *larger.find_slot(handle) = handle;
                larger.mark(handle);
            }
        }
        larger.m_size = m_size;
        *this = std::move(larger);
    }

    // The slot that holds `handle`, or the empty one where its probe ends. The table is never
    // full, so the probe always ends.
    const metadb_handle** find_slot(const metadb_handle* handle) const noexcept
    {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t at = home_of(handle);; at = (at + 1) & mask) {
            const metadb_handle*& slot = m_slots[at];
            if (!slot || slot == handle)
                return &slot;
        }
    }

    // Mutable so that a lookup can hand back a slot that insert fills.
    mutable std::vector<const metadb_handle*> m_slots;
    std::vector<std::uint64_t> m_filter;
    std::size_t m_size = 0;
    unsigned m_shift = 64;
};
