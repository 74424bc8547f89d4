#include "device/tunetrail_ipodmanager.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "device/compare_by_tags.h"
#include "device/pending_plays.h"
#include "host/file_info_impl.h"
#include "host/library_manager.h"
#include "host/service_lookup.h"
#include "settings/settings.h"

// The library is matched through packed keys rather than by calling compare_by_tags in the
// sort: that would read two infos per comparison, L log L reads for a library of L tracks on the
// host's main thread. Each track's info is read once instead, and its five first values packed
// as TITLE\0ARTIST\0ALBUM\0TRACKNUMBER\0DISCNUMBER\0.
//
// Two packed keys compared byte by byte as unsigned bytes are in compare_by_tags's order. A
// value holds no zero byte before its terminator, so while the fields before field k are equal
// they have the same lengths and field k starts at the same offset in both keys. From there
// both comparisons meet the same bytes, terminator included, and stop at the same first
// difference, which lies at or before the shorter value's terminator and so within field k. If
// field k is equal too, both go on to field k + 1 at the same offset. All five equal means
// equal keys of equal length. Hence memcmp over the shorter length decides, and when it finds
// no difference the keys are equal: a key that is a prefix of another already holds all five
// zeros, so the other ends at the same place.
//
// Tracks with unreadable info or incomplete tags get no key. compare_by_tags puts them before
// every complete track and makes them equal to none, and a device track without complete tags
// is never searched for, so leaving them out of the search range changes no result.
namespace {

constexpr std::uint32_t no_track = std::numeric_limits<std::uint32_t>::max();

// One packed key in the arena: the header, then `length` key bytes.
struct key_header {
    // The track's index in the library list.
    std::uint32_t track;
    // Bytes of the packed key, its five zeros included.
    std::uint32_t length;

    const char* bytes() const noexcept { return reinterpret_cast<const char*>(this + 1); }
};

int compare_keys(const char* a, std::size_t a_length, const char* b, std::size_t b_length) noexcept
{
    const int order = std::memcmp(a, b, std::min(a_length, b_length));
    if (order != 0)
        return order < 0 ? -1 : 1;
    return a_length == b_length ? 0 : (a_length < b_length ? -1 : 1);
}

int compare_keys(const key_header& a, const key_header& b) noexcept
{
    return compare_keys(a.bytes(), a.length, b.bytes(), b.length);
}

// Keys live in large blocks that never move, so a sorted vector can point straight at them and
// the whole library costs a few allocations instead of one per track.
class key_arena {
public:
    key_header* add(std::uint32_t track, const tag_values& values)
    {
        std::array<std::size_t, tag_key_fields.size()> lengths{};
        std::size_t length = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            lengths[i] = std::strlen(values[i]);
            length += lengths[i] + 1;
        }
        if (length > std::numeric_limits<std::uint32_t>::max())
            throw std::bad_alloc();

        auto* header = new (allocate(sizeof(key_header) + length)) key_header{track, static_cast<std::uint32_t>(length)};
        char* at = reinterpret_cast<char*>(header + 1);
        for (std::size_t i = 0; i < values.size(); ++i) {
            std::memcpy(at, values[i], lengths[i] + 1);
            at += lengths[i] + 1;
        }
        return header;
    }

private:
    static constexpr std::size_t block_size = 64 * 1024;

    void* allocate(std::size_t size)
    {
        const std::size_t rounded = (size + alignof(key_header) - 1) / alignof(key_header) * alignof(key_header);
        if (m_blocks.empty() || m_free < rounded) {
            const std::size_t block = std::max(block_size, rounded);
            std::unique_ptr<char[]> fresh(new char[block]);
            m_blocks.push_back(std::move(fresh));
            m_next = m_blocks.back().get();
            m_free = block;
        }
        void* at = m_next;
        m_next += rounded;
        m_free -= rounded;
        return at;
    }

    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_next = nullptr;
    std::size_t m_free = 0;
};

// The library's complete tracks by packed key, sorted, for the binary search of each play.
class library_index {
public:
    explicit library_index(const metadb_handle_list& library)
    {
        m_sorted.reserve(library.get_count());
        file_info_impl info;
        tag_values values{};
        for (std::uint32_t i = 0; i < library.get_count(); ++i) {
            const metadb_handle_ptr& track = library[i];
            if (track.is_valid() && track->get_info(info) && get_tag_values(info, values))
                m_sorted.push_back(m_arena.add(i, values));
        }
        std::sort(m_sorted.begin(), m_sorted.end(),
            [](const key_header* a, const key_header* b) { return compare_keys(*a, *b) < 0; });
    }

    // The library index of a track whose key equals `key`, or no_track.
    std::uint32_t find(std::string_view key) const noexcept
    {
        auto lo = std::uint32_t{0};
        auto hi = static_cast<std::uint32_t>(m_sorted.size());
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            const key_header& probe = *m_sorted[mid];
            const int order = compare_keys(probe.bytes(), probe.length, key.data(), key.size());
            if (order < 0)
                lo = mid + 1;
            else if (order > 0)
                hi = mid;
            else
                return probe.track;
        }
        return no_track;
    }

    std::vector<std::uint32_t> order() const
    {
        std::vector<std::uint32_t> tracks;
        tracks.reserve(m_sorted.size());
        for (const key_header* key : m_sorted)
            tracks.push_back(key->track);
        return tracks;
    }

private:
    key_arena m_arena;
    std::vector<const key_header*> m_sorted;
};

void pack_key(const tag_values& values, std::string& key)
{
    key.clear();
    for (const char* value : values) {
        key.append(value);
        key.push_back('\0');
    }
}

bool is_accepted(const dop::play_record& record) noexcept
{
    return record.value == 1 && record.flag != 0;
}

} // namespace

void tunetrail_ipodmanager::get_name(pfc::string_base& out)
{
    constexpr std::string_view name = "Push played tracks to target playlist.";
    out.set_string(name.data(), name.size());
}

void tunetrail_ipodmanager::handle_device_plays(void*, void*, const dop::play_record_list& records, abort_callback&)
{
    // The user's switch for device plays: off, the delivery is not looked at at all.
    if (!ipod_scrobble)
        return;

    metadb_handle_list library;
    standard_api_create_t<library_manager>()->get_all_items(library);
    const library_index index(library);

    file_info_impl info;
    tag_values values{};
    std::string key;
    // The device manager may change the list while we walk it, so its count is asked each time.
    for (std::uint32_t i = 0; i < records.count(); ++i) {
        const dop::play_record* record = nullptr;
        records.get_item(i, record);
        if (!record || !is_accepted(*record) || !record->track)
            continue;
        // A device track without complete tags would match whatever else lacks them: skip it.
        if (!record->track->get_info(info) || !get_tag_values(info, values))
            continue;
        pack_key(values, key);
        const std::uint32_t found = index.find(key);
        if (found != no_track)
            the_pending_plays().append({library[found], record->played_at});
    }
}

std::vector<std::uint32_t> library_search_order(const metadb_handle_list& library)
{
    return library_index(library).order();
}
