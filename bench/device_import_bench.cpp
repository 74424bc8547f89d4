// The device play handler against libraries of 1,000 to 100,000 tracks, beside a baseline of
// the least work any matcher must do: sort the library's five-tag keys once with std::sort
// and binary-search each play's key. The handler's figures carry ratio counters against it and
// the peak memory one call takes beyond what it started with.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "device/compare_by_tags.h"
#include "device/pending_plays.h"
#include "device/tunetrail_ipodmanager.h"
#include "host/dop_playback_callback.h"
#include "host/file_info_impl.h"
#include "host/library_manager.h"
#include "host/service_factory.h"
#include "host/service_lookup.h"
#include "player_host.h"
#include "settings/settings.h"

// Every allocation of the program is counted, so that the bytes live at the peak of one call can
// be read against the bytes live when it started.
namespace {

std::size_t g_live_bytes = 0;
std::size_t g_peak_bytes = 0;

// Room in front of each block for its size, kept at the strictest fundamental alignment.
constexpr std::size_t size_slot = alignof(std::max_align_t);

void* counted_allocate(std::size_t size)
{
    void* block = std::malloc(size + size_slot);
    if (!block)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    g_live_bytes += size;
    g_peak_bytes = std::max(g_peak_bytes, g_live_bytes);
    return static_cast<char*>(block) + size_slot;
}

void counted_free(void* p) noexcept
{
    if (!p)
        return;
    void* block = static_cast<char*>(p) - size_slot;
    g_live_bytes -= *static_cast<std::size_t*>(block);
    std::free(block);
}

} // namespace

void* operator new(std::size_t size)
{
    return counted_allocate(size);
}
void* operator new[](std::size_t size)
{
    return counted_allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return counted_allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return counted_allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept
{
    counted_free(p);
}
void operator delete[](void* p) noexcept
{
    counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    counted_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    counted_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    counted_free(p);
}

namespace {

class bench_records final : public dop::play_record_list {
public:
    std::uint32_t count() const override { return static_cast<std::uint32_t>(m_records.size()); }
    void get_item(std::uint32_t index, const dop::play_record*& out) const override
    {
        if (index < m_records.size())
            out = &m_records[index];
    }

    std::vector<dop::play_record> m_records;
};

// A library of `size` tracks with tags as a collection has them: titles of one to four words,
// a few hundred artists and albums, track numbers to 20, discs 1 and 2, a year and a genre.
// The device holds 1,000 plays: nine in ten of library tracks, the rest of tracks the library
// does not have.
struct world {
    player_host host;
    std::vector<player_track*> library_tracks;
    std::vector<player_track*> device_tracks;
    std::vector<bool> device_matches;
    // The library's keys, extracted once, in library order.
    std::vector<std::string> library_keys;
    std::vector<std::string> device_keys;
    // The handler's arena for this library: the keys' bytes, and per key a header of two 32-bit
    // fields with the padding to the next 4-byte step.
    std::size_t key_text_bytes = 0;
    std::size_t key_header_bytes = 0;

    explicit world(std::size_t size)
    {
        static const char* const words[] = {"Love", "Night", "River", "Blue", "Song", "Heart", "Fire", "Rain", "Road",
            "Home", "Light", "Dream", "Time", "Stone", "City", "Gold", "Shadow", "Summer", "Winter", "Ocean", "Storm",
            "Sky", "Dance", "Fall", "Wild", "Silver", "Moon", "Sun", "Wind", "Echo", "Ghost", "Glass"};
        static const char* const genres[] = {"Rock", "Pop", "Jazz", "Folk", "Electronic", "Classical", "Hip-Hop", "Metal"};
        std::mt19937 random(static_cast<unsigned>(size));
        auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random()) % n; };
        auto title = [&] {
            std::string t = words[pick(std::size(words))];
            for (std::size_t n = pick(4); n > 0; --n)
                t += std::string(" ") + words[pick(std::size(words))];
            return t;
        };
        auto tags_of = [&](std::size_t artist, std::size_t album, std::size_t number, std::size_t disc) {
            return std::vector<player_track::tag>{{"TITLE", {title()}},
                {"ARTIST", {"Artist " + std::to_string(artist)}}, {"ALBUM", {"Album " + std::to_string(album)}},
                {"TRACKNUMBER", {std::to_string(number)}}, {"DISCNUMBER", {std::to_string(disc)}},
                {"DATE", {std::to_string(1960 + pick(64))}}, {"GENRE", {genres[pick(std::size(genres))]}}};
        };
        // The stand-in host's call log would allocate per call and land in time and memory.
        host.faults().set_logging(false);
        host.library().reserve(size);
        for (std::size_t i = 0; i < size; ++i) {
            library_tracks.push_back(
                &host.library().add(std::to_string(i), tags_of(pick(300), pick(400), 1 + pick(20), 1 + pick(2)), 200.0));
        }
        for (std::size_t i = 0; i < 1000; ++i) {
            const bool matches = pick(10) != 0;
            auto tags = matches ? library_tracks[pick(size)]->tags() : tags_of(pick(300), pick(400), 1 + pick(20), 3);
            device_tracks.push_back(&host.library().add_unlisted(std::move(tags), 200.0));
            device_matches.push_back(matches);
        }
        file_info_impl info;
        for (player_track* track : library_tracks) {
            library_keys.push_back(key_of(*track, info));
            const std::size_t length = library_keys.back().size();
            key_text_bytes += length;
            key_header_bytes += 8 + (length + 3) / 4 * 4 - length;
        }
        for (player_track* track : device_tracks)
            device_keys.push_back(key_of(*track, info));
    }

    static std::string key_of(const player_track& track, file_info_impl& info)
    {
        tag_values values{};
        std::string key;
        if (track.get_info(info) && get_tag_values(info, values)) {
            for (const char* value : values) {
                key += value;
                key.push_back('\0');
            }
        }
        return key;
    }

    bench_records records(std::size_t count) const
    {
        bench_records list;
        for (std::size_t i = 0; i < count; ++i) {
            dop::play_record record{};
            record.value = 1;
            record.track = device_tracks[i];
            record.flag = 1;
            record.played_at = 1000 + i;
            list.m_records.push_back(record);
        }
        return list;
    }

    std::size_t expected_matches(std::size_t count) const
    {
        return static_cast<std::size_t>(std::count(device_matches.begin(), device_matches.begin() + static_cast<std::ptrdiff_t>(count), true));
    }
};

world& world_of(std::size_t size)
{
    static std::map<std::size_t, std::unique_ptr<world>> worlds;
    auto& w = worlds[size];
    if (!w)
        w = std::make_unique<world>(size);
    set_service_access(&w->host.registry());
    return *w;
}

using seconds = std::chrono::duration<double>;

struct run_key {
    std::int64_t tracks;
    std::int64_t records;
    bool operator<(const run_key& other) const
    {
        return std::pair(tracks, records) < std::pair(other.tracks, other.records);
    }
};

// Mean seconds per iteration of each baseline, for the handler's ratio counters.
std::map<run_key, double> g_sort_search_seconds;
std::map<run_key, double> g_extract_sort_search_seconds;
std::map<run_key, double> g_info_reads_seconds;

std::uint32_t search(const std::vector<std::pair<std::string, std::uint32_t>>& sorted, const std::string& key)
{
    std::uint32_t lo = 0;
    auto hi = static_cast<std::uint32_t>(sorted.size());
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        const int order = sorted[mid].first.compare(key);
        if (order < 0)
            lo = mid + 1;
        else if (order > 0)
            hi = mid;
        else
            return sorted[mid].second;
    }
    return UINT32_MAX;
}

// The baseline's work once the keys exist: one std::sort, then one binary search per play.
// Returns how many plays were found.
template <class PlayKey>
std::size_t sort_and_search(std::vector<std::pair<std::string, std::uint32_t>>& keys, std::size_t plays, PlayKey play_key)
{
    std::sort(keys.begin(), keys.end());
    std::size_t found = 0;
    for (std::size_t i = 0; i < plays; ++i)
        found += search(keys, play_key(i)) != UINT32_MAX;
    benchmark::DoNotOptimize(found);
    return found;
}

// Ends one timed iteration begun at `start`; returns its seconds.
double stop_clock(benchmark::State& state, std::chrono::steady_clock::time_point start)
{
    const double elapsed = seconds(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    return elapsed;
}

// The baseline: the keys are already extracted; one std::sort of (key, library index) pairs,
// then one binary search per play.
void bench_baseline_sort_search(benchmark::State& state)
{
    const auto tracks = static_cast<std::size_t>(state.range(0));
    const auto plays = static_cast<std::size_t>(state.range(1));
    world& w = world_of(tracks);
    std::vector<std::pair<std::string, std::uint32_t>> unsorted;
    for (std::size_t i = 0; i < tracks; ++i) {
        if (!w.library_keys[i].empty())
            unsorted.emplace_back(w.library_keys[i], static_cast<std::uint32_t>(i));
    }
    double total = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        auto keys = unsorted;
        const auto start = std::chrono::steady_clock::now();
        found = sort_and_search(keys, plays, [&](std::size_t i) -> const std::string& { return w.device_keys[i]; });
        total += stop_clock(state, start);
    }
    if (found != w.expected_matches(plays))
        state.SkipWithError("the baseline missed a play");
    g_sort_search_seconds[{state.range(0), state.range(1)}] = total / static_cast<double>(state.iterations());
}

// The same with the extraction on the clock: each library track's info read once and its key
// built, then the sort and the searches, each play's key also read from its track.
void bench_baseline_extract_sort_search(benchmark::State& state)
{
    const auto tracks = static_cast<std::size_t>(state.range(0));
    const auto plays = static_cast<std::size_t>(state.range(1));
    world& w = world_of(tracks);
    double total = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        file_info_impl info;
        std::vector<std::pair<std::string, std::uint32_t>> keys;
        keys.reserve(tracks);
        for (std::size_t i = 0; i < tracks; ++i) {
            std::string key = world::key_of(*w.library_tracks[i], info);
            if (!key.empty())
                keys.emplace_back(std::move(key), static_cast<std::uint32_t>(i));
        }
        found = sort_and_search(keys, plays, [&](std::size_t i) { return world::key_of(*w.device_tracks[i], info); });
        total += stop_clock(state, start);
    }
    if (found != w.expected_matches(plays))
        state.SkipWithError("the baseline missed a play");
    g_extract_sort_search_seconds[{state.range(0), state.range(1)}] = total / static_cast<double>(state.iterations());
}

// What reading the library costs by itself: the fetch of the list and one info read of each
// track into one reused info object, with the lookup of its five values. No key, no sort.
void bench_library_info_reads(benchmark::State& state)
{
    const auto tracks = static_cast<std::size_t>(state.range(0));
    world& w = world_of(tracks);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        metadb_handle_list library;
        w.host.library().get_all_items(library);
        file_info_impl info;
        tag_values values{};
        std::size_t complete = 0;
        for (std::uint32_t i = 0; i < library.get_count(); ++i)
            complete += library[i]->get_info(info) && get_tag_values(info, values);
        benchmark::DoNotOptimize(complete);
        library.remove_all();
        total += stop_clock(state, start);
    }
    g_info_reads_seconds[{state.range(0), state.range(1)}] = total / static_cast<double>(state.iterations());
}

void empty_queue()
{
    while (!the_pending_plays().empty())
        the_pending_plays().remove_front();
}

// One delivery of `plays` records against a library of `tracks`, from the library lookup to
// the last append. Emptying the queue runs off the clock.
void bench_handle_device_plays(benchmark::State& state)
{
    const auto tracks = static_cast<std::size_t>(state.range(0));
    const auto plays = static_cast<std::size_t>(state.range(1));
    world& w = world_of(tracks);
    const bench_records records = w.records(plays);
    service_impl_single_t<tunetrail_ipodmanager> handler;
    abort_callback_dummy abort;
    ipod_scrobble = true;

    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        handler.handle_device_plays(nullptr, nullptr, records, abort);
        total += stop_clock(state, start);
        if (the_pending_plays().count() != w.expected_matches(plays)) {
            state.SkipWithError("the handler missed a play");
            break;
        }
        empty_queue();
    }
    const double per_call = total / static_cast<double>(state.iterations());

    // One more call, off the clock, for the memory it takes at its peak.
    const std::size_t before = g_live_bytes;
    g_peak_bytes = g_live_bytes;
    handler.handle_device_plays(nullptr, nullptr, records, abort);
    const std::size_t peak_extra = g_peak_bytes - before;
    const std::size_t queued = the_pending_plays().count();
    // The queue's entries are the result, not working memory: they stay after the call.
    const std::size_t queue_bytes = g_live_bytes - before;
    empty_queue();

    const auto per_track = [&](double bytes) { return bytes / static_cast<double>(tracks); };
    const double list_bytes = static_cast<double>(tracks * sizeof(metadb_handle_ptr));
    state.counters["peak_B_per_track"] = per_track(static_cast<double>(peak_extra));
    state.counters["list_B_per_track"] = per_track(list_bytes);
    state.counters["key_text_B_per_track"] = per_track(static_cast<double>(w.key_text_bytes));
    state.counters["key_header_B_per_track"] = per_track(static_cast<double>(w.key_header_bytes));
    state.counters["rest_B_per_track"] = per_track(static_cast<double>(peak_extra) - list_bytes
        - static_cast<double>(w.key_text_bytes + w.key_header_bytes) - static_cast<double>(queue_bytes));
    state.counters["allowance_B_per_track"] = static_cast<double>(sizeof(void*));
    state.counters["queued"] = static_cast<double>(queued);

    const run_key key{state.range(0), state.range(1)};
    if (g_sort_search_seconds.count(key))
        state.counters["x_sort_search"] = per_call / g_sort_search_seconds[key];
    if (g_extract_sort_search_seconds.count(key))
        state.counters["x_extract_sort_search"] = per_call / g_extract_sort_search_seconds[key];
    if (g_sort_search_seconds.count(key) && g_info_reads_seconds.count(key))
        state.counters["x_reads_sort_search"] = per_call / (g_info_reads_seconds[key] + g_sort_search_seconds[key]);
    if (w.host.component_references() != 0)
        state.SkipWithError("the handler kept a reference");
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (std::int64_t tracks : {1'000, 10'000, 100'000}) {
        for (std::int64_t plays : {100, 1'000})
            b->Args({tracks, plays});
    }
    b->ArgNames({"tracks", "plays"})->UseManualTime()->Unit(benchmark::kMillisecond);
}

// The baselines first, so that the handler's ratio counters find their figures.
BENCHMARK(bench_baseline_sort_search)->Apply(sizes);
BENCHMARK(bench_baseline_extract_sort_search)->Apply(sizes);
BENCHMARK(bench_library_info_reads)->Apply(sizes);
BENCHMARK(bench_handle_device_plays)->Apply(sizes);

} // namespace
