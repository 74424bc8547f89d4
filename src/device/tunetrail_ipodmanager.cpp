#include "device/tunetrail_ipodmanager.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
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

// A delivery's key: the five values, each followed by a zero byte that no value holds, and their
// hash, kept so that the table never computes it again.
struct delivery_key {
    std::string packed;
    std::size_t hash;

    explicit delivery_key(const tag_key_info& info) : hash(hash_of(info))
    {
        for (std::size_t slot = 0; slot < tag_key_fields.size(); ++slot) {
            packed.append(info.value(slot));
            packed.push_back('\0');
        }
    }

    bool equals(const tag_key_info& info) const noexcept
    {
        std::string_view rest = packed;
        for (std::size_t slot = 0; slot < tag_key_fields.size(); ++slot) {
            const std::string_view value = info.value(slot);
            if (rest.size() <= value.size() || rest.compare(0, value.size(), value) != 0 || rest[value.size()] != '\0')
                return false;
            rest.remove_prefix(value.size() + 1);
        }
        return true;
    }
};

// A library track's key as it is looked up: its info, not packed, and its hash.
struct library_key {
    const tag_key_info& info;
    std::size_t hash;
};

struct key_hash {
    using is_transparent = void;
    std::size_t operator()(const delivery_key& key) const noexcept { return key.hash; }
    std::size_t operator()(const library_key& key) const noexcept { return key.hash; }
};

struct key_equal {
    using is_transparent = void;
    bool operator()(const delivery_key& a, const delivery_key& b) const noexcept
    {
        return a.hash == b.hash && a.packed == b.packed;
    }
    bool operator()(const library_key& a, const delivery_key& b) const noexcept
    {
        return a.hash == b.hash && b.equals(a.info);
    }
    bool operator()(const delivery_key& a, const library_key& b) const noexcept { return (*this)(b, a); }
};

// The plays of one delivery by key, in record order.
class delivery_keys {
public:
    // A quarter full, most library tracks find an empty bucket and are done. In
    // device_import_bench at 100,000 tracks in library order the handler took 1.29 to 1.30
    // times its host floor with the default (up to one key a bucket), 1.16 a quarter full.
    delivery_keys() { m_keys.max_load_factor(0.25f); }

    // Takes the record's key from `info`, filled from the record's track with complete tags.
    void add(const tag_key_info& info, std::uint64_t played_at)
    {
        const auto [key, added] = m_keys.try_emplace(delivery_key(info), static_cast<std::uint32_t>(m_track_of.size()));
        if (added)
            m_track_of.push_back(no_track);
        m_plays.push_back({key->second, played_at});
    }

    bool empty() const noexcept { return m_plays.empty(); }

    // Offers library track `track` whose key is in `info`. Returns false once every key has its
    // track, when the rest of the library cannot change the result.
    bool offer(const tag_key_info& info, std::uint32_t track)
    {
        const auto key = m_keys.find(library_key{info, hash_of(info)});
        // The first library track with the key stays.
        if (key != m_keys.end() && m_track_of[key->second] == no_track) {
            m_track_of[key->second] = track;
            ++m_found;
        }
        return m_found != m_track_of.size();
    }

    // Calls `queue(track, played_at)` for each play with a library track, in record order.
    template <class Queue> void for_each_match(Queue queue) const
    {
        for (const play& p : m_plays) {
            const std::uint32_t track = m_track_of[p.key];
            if (track != no_track)
                queue(track, p.played_at);
        }
    }

private:
    struct play {
        // The play's key, an index into m_track_of.
        std::uint32_t key;
        std::uint64_t played_at;
    };

    // Each distinct key and its index into m_track_of.
    std::unordered_map<delivery_key, std::uint32_t, key_hash, key_equal> m_keys;
    // The library track found for each key, or no_track.
    std::vector<std::uint32_t> m_track_of;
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
