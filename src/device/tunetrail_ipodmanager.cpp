#include "device/tunetrail_ipodmanager.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "device/compare_by_tags.h"
#include "device/pending_plays.h"
#include "device/tag_key_info.h"
#include "host/library_manager.h"
#include "host/service_lookup.h"
#include "settings/settings.h"

// One delivery holds a few plays; the library holds up to millions of tracks. Sorting the
// library to binary-search it would cost L log L comparisons and a key per track on the host's
// main thread. Instead the plays' keys go into a small hash table and the library streams past
// it once, each track's info read once into an object that keeps only the five key values.
// Working memory is proportional to the delivery, not to the library.
//
// Matching is exact equality of the five first values, byte for byte, which is what
// compare_by_tags returning 0 means. A track with unreadable info or incomplete tags matches
// nothing, on either side. When several library tracks carry a play's five values, the first
// in the library list is queued.
namespace {

constexpr std::uint32_t no_track = std::numeric_limits<std::uint32_t>::max();

bool is_accepted(const dop::play_record& record) noexcept
{
    return record.value == 1 && record.flag != 0;
}

template <class Word> Word load(const char* at) noexcept
{
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Up to eight bytes from `at`, `length` of them readable, as one number. Built from whole loads
// in registers: assembled in memory, a short value's bytes stalled the load that read them back.
std::uint64_t load_up_to_8(const char* at, std::size_t length) noexcept
{
    if (length >= 8)
        return load<std::uint64_t>(at);
    if (length >= 4)
        return load<std::uint32_t>(at) | std::uint64_t{load<std::uint32_t>(at + length - 4)} << 32;
    if (length == 0)
        return 0;
    const auto byte_at = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(at[i])}; };
    return byte_at(0) | byte_at(length / 2) << 8 | byte_at(length - 1) << 16;
}

// Every library track is hashed, so the hash reads only each value's length and its first and
// last eight bytes: that tells the keys of one delivery apart well enough, and a collision
// costs only a comparison. Its cost is most of what the handler adds to reading the library.
std::uint64_t hash_of(const tag_key_info& info) noexcept
{
    constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ull;
    std::uint64_t hash = 0;
    for (std::size_t slot = 0; slot < tag_key_fields.size(); ++slot) {
        const std::string_view value = info.value(slot);
        hash = (hash ^ load_up_to_8(value.data(), value.size()) ^ (std::uint64_t{value.size()} << 56)) * multiplier;
        if (value.size() > 8)
            hash = (hash ^ load_up_to_8(value.data() + value.size() - 8, 8)) * multiplier;
    }
    return hash ^ (hash >> 29);
}

// The plays of one delivery by key, in record order.
class delivery_keys {
public:
    // Takes the record's key from `info`, filled from the record's track with complete tags.
    void add(const tag_key_info& info, std::uint64_t played_at)
    {
        const auto offset = static_cast<std::uint32_t>(m_text.size());
        for (std::size_t slot = 0; slot < tag_key_fields.size(); ++slot) {
            m_text.append(info.value(slot));
            m_text.push_back('\0');
        }
        m_plays.push_back(
            {hash_of(info), offset, static_cast<std::uint32_t>(m_text.size() - offset), no_track, played_at});
    }

    bool empty() const noexcept { return m_plays.empty(); }

    // Builds the table; each distinct key gets one entry, and every play points at it.
    void index()
    {
        std::size_t capacity = 16;
        while (capacity < 2 * m_plays.size())
            capacity *= 2;
        m_table.assign(capacity, no_track);
        m_mask = capacity - 1;
        for (std::uint32_t i = 0; i < m_plays.size(); ++i) {
            play& p = m_plays[i];
            for (auto at = static_cast<std::size_t>(p.hash & m_mask);; at = (at + 1) & m_mask) {
                if (m_table[at] == no_track) {
                    m_table[at] = i;
                    p.key = i;
                    ++m_unresolved;
                    break;
                }
                const play& holder = m_plays[m_table[at]];
                if (holder.hash == p.hash && key_text(holder) == key_text(p)) {
                    p.key = m_table[at];
                    break;
                }
            }
        }
    }

    // Offers library track `track` whose key is in `info`. Returns false once every key has its
    // track, when the rest of the library cannot change the result.
    bool offer(const tag_key_info& info, std::uint32_t track) noexcept
    {
        const std::uint64_t hash = hash_of(info);
        for (auto at = static_cast<std::size_t>(hash & m_mask); m_table[at] != no_track; at = (at + 1) & m_mask) {
            play& holder = m_plays[m_table[at]];
            if (holder.hash != hash || !equals(holder, info))
                continue;
            // The first library track with the key stays.
            if (holder.track == no_track) {
                holder.track = track;
                --m_unresolved;
            }
            break;
        }
        return m_unresolved != 0;
    }

    // Calls `queue(track, played_at)` for each play with a library track, in record order.
    template <class Queue> void for_each_match(Queue queue) const
    {
        for (const play& p : m_plays) {
            const std::uint32_t track = m_plays[p.key].track;
            if (track != no_track)
                queue(track, p.played_at);
        }
    }

private:
    struct play {
        std::uint64_t hash;
        std::uint32_t offset;
        std::uint32_t length;
        // On the entry that holds a key in the table: the library track found for it.
        std::uint32_t track;
        std::uint64_t played_at;
        // The play whose entry holds this play's key.
        std::uint32_t key = no_track;
    };

    std::string_view key_text(const play& p) const noexcept
    {
        return std::string_view(m_text).substr(p.offset, p.length);
    }

    // The packed key is the five values, each followed by a zero byte that no value holds.
    bool equals(const play& p, const tag_key_info& info) const noexcept
    {
        std::string_view rest = key_text(p);
        for (std::size_t slot = 0; slot < tag_key_fields.size(); ++slot) {
            const std::string_view value = info.value(slot);
            if (rest.size() <= value.size() || rest.compare(0, value.size(), value) != 0 || rest[value.size()] != '\0')
                return false;
            rest.remove_prefix(value.size() + 1);
        }
        return true;
    }

    std::string m_text;
    std::vector<play> m_plays;
    std::vector<std::uint32_t> m_table;
    std::size_t m_mask = 0;
    std::size_t m_unresolved = 0;
};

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

    tag_key_info info;
    delivery_keys keys;
    // The device manager may change the list while we walk it, so its count is asked each time.
    for (std::uint32_t i = 0; i < records.count(); ++i) {
        const dop::play_record* record = nullptr;
        records.get_item(i, record);
        if (!record || !is_accepted(*record) || !record->track)
            continue;
        // A device track without complete tags would match whatever else lacks them: skip it.
        if (record->track->get_info(info) && info.complete())
            keys.add(info, record->played_at);
    }
    if (keys.empty())
        return;

    keys.index();
    for (std::uint32_t i = 0; i < library.get_count(); ++i) {
        const metadb_handle_ptr& track = library[i];
        if (track.is_valid() && track->get_info(info) && info.complete() && !keys.offer(info, i))
            break;
    }
    keys.for_each_match([&](std::uint32_t track, std::uint64_t played_at) {
        the_pending_plays().append({library[track], played_at});
    });
}
