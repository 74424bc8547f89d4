#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/metadb_handle.h"
#include "services/track_tags.h"

class fault_injector;

// A track of the stand-in player. The player's own lists point at tracks without counting;
// the count is what the component holds, so it must fall back to 0.
class player_track final : public metadb_handle {
public:
    using tag = track_tags::tag;

    // What a scan knew of a track's file when it read it: a rescan reads the file again only when
    // one of these differs, or when the scan's rules have changed since (`rules` is their version).
    struct file_stamp {
        std::uint64_t size = 0;
        std::int64_t modified_ns = 0;
        std::int64_t changed_ns = 0;
        unsigned rules = 0;
        // Where the file is on its drive (0 and 0 where unknown): a file renamed keeps them.
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        friend bool operator==(const file_stamp&, const file_stamp&) = default;
    };

    player_track(fault_injector& faults, std::string id, track_tags tags, double length);

    int service_add_ref() noexcept override { return ++m_references; }
    int service_release() noexcept override { return --m_references; }
    bool service_query(service_base*& out, const GUID& guid) override;

    bool get_info(file_info& out) const override;
    double get_length() const override;

    const std::string& id() const noexcept { return m_id; }
    std::vector<tag> tags() const { return m_tags.list(); }
    const track_tags& stored_tags() const noexcept { return m_tags; }
    // Hands the tags over, leaving the track without any: for a player that is about to drop its
    // library and saves it first, so that the tags are not held twice.
    track_tags take_tags() noexcept { return std::move(m_tags); }
    double length() const noexcept { return m_length; }
    // New tags and length for the same track, as when its file changed: every list that holds
    // the track keeps it.
    void replace_info(track_tags tags, double length) noexcept
    {
        m_tags = std::move(tags);
        m_length = length;
        changed();
    }
    int references() const noexcept { return m_references; }

    // A track whose info cannot be read (get_info fails, length reads 0).
    void set_info_readable(bool readable) noexcept { m_info_readable = readable; }
    bool info_readable() const noexcept { return m_info_readable; }

    // A scanned track whose file a later scan no longer found: it stays, so that no playlist loses
    // an item, but it names no file and is not offered for matching.
    bool gone() const noexcept { return m_gone; }
    void set_gone(bool gone) noexcept
    {
        if (gone != m_gone)
            changed();
        m_gone = gone;
    }

    // Set by a scan; a track without one was typed, or read by a player before stamps.
    const std::optional<file_stamp>& stamp() const noexcept { return m_stamp; }
    void set_stamp(std::optional<file_stamp> stamp) noexcept
    {
        if (stamp != m_stamp)
            changed();
        m_stamp = stamp;
    }

private:
    // The library renames a track whose file a scan found elsewhere: it keys its index by the ID.
    friend class library_manager_impl;
    void set_id(std::string id)
    {
        m_id = std::move(id);
        changed();
    }
    // Counts a change of what the profile keeps of the track in its library's count, so that a
    // session that changed nothing saves nothing.
    void changed() noexcept
    {
        if (m_changes)
            ++*m_changes;
    }

    fault_injector& m_faults;
    std::string m_id;
    track_tags m_tags;
    double m_length;
    bool m_info_readable = true;
    bool m_gone = false;
    std::optional<file_stamp> m_stamp;
    std::uint64_t* m_changes = nullptr;
    std::atomic<int> m_references{0};
};
