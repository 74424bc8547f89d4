#pragma once

#include <cstdint>
#include <vector>

#include "host/file_info.h"
#include "host/service_base.h"
#include "host/service_ptr.h"

// A track handle: one per track of the host, reference counted. Two handles denote the same
// track exactly when they are the same object. Main thread only.
class metadb_handle : public service_base {
public:
    // Copies the track's info into `out`; returns false (and leaves `out` unspecified) when the
    // info cannot be read.
    virtual bool get_info(file_info& out) const = 0;
    // The track's length in seconds from its loaded info, read under the handle's lock; 0 when
    // no info is loaded.
    virtual double get_length() const = 0;

protected:
    ~metadb_handle() = default;
};

using metadb_handle_ptr = service_ptr_t<metadb_handle>;

// A list of track handles, each holding its own reference.
class metadb_handle_list {
public:
    std::uint32_t get_count() const noexcept { return static_cast<std::uint32_t>(m_items.size()); }
    const metadb_handle_ptr& get_item(std::uint32_t index) const { return m_items[index]; }
    const metadb_handle_ptr& operator[](std::uint32_t index) const { return m_items[index]; }
    void add_item(const metadb_handle_ptr& item) { m_items.push_back(item); }
    void remove_all() noexcept { m_items.clear(); }
    void reserve(std::uint32_t count) { m_items.reserve(count); }

private:
    std::vector<metadb_handle_ptr> m_items;
};
