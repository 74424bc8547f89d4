#include "device/tunetrail_ipodmanager.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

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
std::size_t hash_of(const tag_key_info& info) noexcept
{
    constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ull;
    std::uint64_t hash = 0;
    for (std::size_t slot = 0; slot < tag_key_fields.size(); ++slot) {
        const std::string_view value = info.value(slot);
        hash = (hash ^ load_up_to_8(value.data(), value.size()) ^ (std::uint64_t{value.size()} << 56)) * multiplier;
        if (value.size() > 8)
            hash = (hash ^ load_up_to_8(value.data() + value.size() - 8, 8)) * multiplier;
    }
    return static_cast<std::size_t>(hash ^ (hash >> 29));
}

// Whether `packed`, five values each followed by a zero byte that no value holds, holds the
// key in `info`.
bool packed_equals(std::string_view packed, const tag_key_info& info) noexcept
{
    for (std::size_t slot = 0; slot < tag_key_fields.size(); ++slot) {
        const std::string_view value = info.value(slot);
        if (packed.size() <= value.size() || packed.compare(0, value.size(), value) != 0
            || packed[value.size()] != '\0')
            return false;
        packed.remove_prefix(value.size() + 1);
    }
    return packed.empty();
}

// The plays of one delivery by key, in record order. The keys are packed one after another in
// one string and found through an open-addressed table of their places, at most a quarter full,
// so that most library tracks find an empty slot and are done: a delivery of many plays costs a
// few allocations, not two a key.
class delivery_keys {
public:
    // Takes the record's key from `info`, filled from the record's track with complete tags.
    void add(const tag_key_info& info, std::uint64_t played_at)
    {
        if (4 * (m_keys.size() + 1) > m_slots.size())
            grow();
        const std::size_t hash = hash_of(info);
        std::uint32_t& slot = m_slots[slot_of(info, hash)];
        if (slot == 0) {
            key added{hash, m_packed.size(), 0};
            for (std::size_t field = 0; field < tag_key_fields.size(); ++field) {
                m_packed.append(info.value(field));
                m_packed.push_back('\0');
            }
            added.packed_size = m_packed.size() - added.packed_at;
            m_keys.push_back(added);
            slot = static_cast<std::uint32_t>(m_keys.size());
        }
        m_plays.push_back({slot - 1, played_at});
    }

    bool empty() const noexcept { return m_plays.empty(); }

    // Offers library track `track` whose key is in `info`. Returns false once every key has its
    // track, when the rest of the library cannot change the result.
    bool offer(const tag_key_info& info, std::uint32_t track)
    {
        const std::uint32_t slot = m_slots[slot_of(info, hash_of(info))];
        // The first library track with the key stays.
        if (slot != 0 && m_keys[slot - 1].track == no_track) {
            m_keys[slot - 1].track = track;
            ++m_found;
        }
        return m_found != m_keys.size();
    }

    // Calls `queue(track, played_at)` for each play with a library track, in record order.
    template <class Queue> void for_each_match(Queue queue) const
    {
        for (const play& p : m_plays) {
            const std::uint32_t track = m_keys[p.key].track;
            if (track != no_track)
                queue(track, p.played_at);
        }
    }

private:
    struct key {
        std::size_t hash;
        std::size_t packed_at;
        std::size_t packed_size;
        // The library track found for the key, or no_track.
        std::uint32_t track = no_track;
    };
    struct play {
        // The play's key, an index into m_keys.
        std::uint32_t key;
        std::uint64_t played_at;
    };

    // The slot of the key in `info`, or the empty one where it would go.
    std::size_t slot_of(const tag_key_info& info, std::size_t hash) const noexcept
    {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::uint32_t taken = m_slots[at];
            if (taken == 0)
                return at;
            const key& k = m_keys[taken - 1];
            if (k.hash == hash && packed_equals(std::string_view(m_packed).substr(k.packed_at, k.packed_size), info))
                return at;
        }
    }

    void grow()
    {
        m_slots.assign(m_slots.empty() ? 64 : 2 * m_slots.size(), 0);
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t k = 0; k < m_keys.size(); ++k) {
            std::size_t at = m_keys[k].hash & mask;
            while (m_slots[at] != 0)
                at = (at + 1) & mask;
            m_slots[at] = static_cast<std::uint32_t>(k + 1);
        }
    }

    std::string m_packed;
    std::vector<key> m_keys;
    // Each slot a key's index plus one; zero is empty.
    std::vector<std::uint32_t> m_slots = std::vector<std::uint32_t>(64, 0);
    std::size_t m_found = 0;
    std::vector<play> m_plays;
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

    for (std::uint32_t i = 0; i < library.get_count(); ++i) {
        const metadb_handle_ptr& track = library[i];
        if (track.is_valid() && track->get_info(info) && info.complete() && !keys.offer(info, i))
            break;
    }
    keys.for_each_match([&](std::uint32_t track, std::uint64_t played_at) {
        the_pending_plays().append({library[track], played_at});
    });
}
