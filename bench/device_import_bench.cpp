// The device play handler against two floors: the library fetch and one info read per track into
// an info object that keeps nothing (the least the host interface leaves), and the same reads
// into the handler's own info object, which copies the five key values (the least the handler's
// way of reading leaves). All run against the stand-in host's library of 100,000 and 1,000,000
// tracks, with its track objects laid out in library order or scattered over the heap as in a
// long-running host.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "device/compare_by_tags.h"
#include "device/pending_plays.h"
#include "device/tag_key_info.h"
#include "device/tunetrail_ipodmanager.h"
#include "host/dop_playback_callback.h"
#include "host/library_manager.h"
#include "host/service_factory.h"
#include "host/service_lookup.h"
#include "services/play_record_view.h"
#include "counted_heap.h"
#include "paired_runs.h"
#include "services/player_host.h"
#include "settings/settings.h"

namespace {

enum class layout { sequential, scattered };

const char* name_of(layout l)
{
    return l == layout::sequential ? "sequential" : "scattered";
}

// A small, fast generator seeded per track, so that both layouts hold the same library.
class splitmix {
public:
    explicit splitmix(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

private:
    std::uint64_t m_state;
};

// Tags as a collection has them: titles of 5 to 40 bytes, some with letters beyond ASCII,
// artists from a pool of about a tenth of the library, albums of a twelfth, track numbers 1
// to 20, discs 1 and 2, and three fields that matching does not read.
std::vector<player_track::tag> library_tags(std::size_t tracks, std::size_t index, std::size_t disc_count = 2)
{
    static const char* const words[] = {"Love", "Night", "River", "Blue", "Song", "Heart", "Fire", "Rain", "Road",
        "Home", "Light", "Dream", "Time", "Stone", "City", "Gold", "Shadow", "Summer", "Winter", "Ocean", "Café",
        "Mädchen", "Noël", "Straße", "Déjà vu", "Über", "Ñandú", "Łódź", "Sky", "Dance", "Fall", "Wild"};
    static const char* const genres[] = {"Rock", "Pop", "Jazz", "Folk", "Electronic", "Classical", "Hip-Hop", "Metal"};
    splitmix random(tracks * 1'000'003 + index);
    const std::size_t length = 5 + random.below(36);
    std::string title = words[random.below(std::size(words))];
    while (title.size() < length) {
        const std::string word = words[random.below(std::size(words))];
        if (title.size() + 1 + word.size() > 40)
            break;
        title += ' ' + word;
    }
    while (title.size() < 5)
        title += '!';
    const std::string artist = "Artist " + std::to_string(random.below(std::max<std::size_t>(tracks / 10, 1)));
    return {{"TITLE", {title}}, {"ARTIST", {artist}},
        {"ALBUM", {"Album " + std::to_string(random.below(std::max<std::size_t>(tracks / 12, 1)))}},
        {"TRACKNUMBER", {std::to_string(1 + random.below(20))}},
        {"DISCNUMBER", {std::to_string(1 + random.below(disc_count))}},
        {"DATE", {std::to_string(1960 + random.below(64))}}, {"GENRE", {genres[random.below(std::size(genres))]}},
        {"ALBUM ARTIST", {artist}}};
}

constexpr std::size_t delivery_records = 1000;

// One library and one delivery of 1,000 records: nine in ten carry the tags of a library
// track (a device-side copy, as a device manager hands them), the rest those of no track.
struct world {
    player_host host;
    std::vector<dop::play_record> records;
    std::size_t matching = 0;

    world(std::size_t tracks, layout l)
    {
        // The stand-in host's call log would allocate per call and land in time and memory.
        host.faults().set_logging(false);
        std::vector<std::size_t> build_order(tracks);
        std::iota(build_order.begin(), build_order.end(), std::size_t{0});
        if (l == layout::scattered)
            std::shuffle(build_order.begin(), build_order.end(), std::mt19937_64(tracks));
        // Each track's tags are made just before the track, so its tag storage sits beside it
        // in the order the tracks are made.
        std::vector<player_track*> in_library_order(tracks);
        for (std::size_t index : build_order)
            in_library_order[index] = &host.library().add_unlisted(library_tags(tracks, index), 200.0);
        host.library().reserve(tracks);
        for (player_track* track : in_library_order)
            host.library().list(*track);

        splitmix random(tracks);
        for (std::size_t i = 0; i < delivery_records; ++i) {
            const bool matches = random.below(10) != 0;
            // Disc 3 is on no library track.
            auto tags = matches ? library_tags(tracks, random.below(tracks)) : library_tags(tracks, tracks + i, 1);
            if (!matches)
                tags[4].second = {"3"};
            dop::play_record record{};
            record.value = 1;
            record.track = &host.library().add_unlisted(std::move(tags), 200.0);
            record.flag = 1;
            record.played_at = 1000 + i;
            records.push_back(record);
            matching += matches;
        }
    }
};

// One world at a time: at a million tracks the stand-in's library is large.
world& world_of(std::size_t tracks, layout l)
{
    static std::unique_ptr<world> current;
    static std::pair<std::size_t, layout> current_key;
    if (!current || current_key != std::pair(tracks, l)) {
        current.reset();
        current = std::make_unique<world>(tracks, l);
        current_key = {tracks, l};
    }
    set_service_access(&current->host.registry());
    return *current;
}

// An info object that takes the host's values and keeps none of them.
class keep_nothing_info final : public file_info {
public:
    std::size_t meta_find(const char*) const override { return npos; }
    std::size_t meta_get_count() const override { return 0; }
    const char* meta_enum_name(std::size_t) const override { return ""; }
    std::size_t meta_enum_value_count(std::size_t) const override { return 0; }
    const char* meta_enum_value(std::size_t, std::size_t) const override { return ""; }
    void reset() override {}
    void meta_add(const char*, const char*) override {}
    void meta_add_field(const char*) override {}
    void set_length(double) override {}
    double get_length() const override { return 0; }
};

// The library fetch and one info read of every track into `info`; the number of reads that
// succeeded.
template <class Info> std::size_t read_library(world& w)
{
    metadb_handle_list library;
    w.host.library().get_all_items(library);
    Info info;
    std::size_t readable = 0;
    for (std::uint32_t i = 0; i < library.get_count(); ++i)
        readable += library[i]->get_info(info);
    benchmark::DoNotOptimize(readable);
    return readable;
}

// One floor on its own: `Info` is tag_key_info for the host floor, keep_nothing_info for the
// interface floor.
template <class Info> void bench_floor(benchmark::State& state, std::size_t tracks, layout l)
{
    world& w = world_of(tracks, l);
    std::size_t readable = 0;
    for (auto _ : state)
        readable = read_library<Info>(w);
    if (readable != tracks)
        state.SkipWithError("the floor did not read every track");
}

void empty_queue()
{
    while (!the_pending_plays().empty())
        the_pending_plays().remove_front();
}

// One delivery of 1,000 records, from the library lookup to the last append, timed in turns
// with both floors on the same library: each iteration runs the three, the one that goes first
// changing from one iteration to the next, each timed by its own clock reads. The iteration's
// time (manual time) is the handler's; `host_floor_ms` and `interface_floor_ms` are the floors'
// means and `x_host_floor` and `x_interface_floor` the medians of the ratios of each iteration's
// handler time to its floor times. Emptying the queue and the checks run off the clock.
void bench_handler(benchmark::State& state, std::size_t tracks, layout l)
{
    world& w = world_of(tracks, l);
    service_impl_single_t<tunetrail_ipodmanager> handler;
    abort_callback_dummy abort;
    ipod_scrobble = true;

    bool floors_read_all = true;
    const auto time_handler = [&] {
        return seconds_of([&] { handler.handle_device_plays(nullptr, nullptr, play_record_view(w.records), abort); });
    };
    const auto time_host_floor = [&] {
        return seconds_of([&] { floors_read_all &= read_library<tag_key_info>(w) == tracks; });
    };
    const auto time_interface_floor = [&] {
        return seconds_of([&] { floors_read_all &= read_library<keep_nothing_info>(w) == tracks; });
    };

    double host_floor_total = 0;
    double interface_floor_total = 0;
    std::vector<double> x_host;
    std::vector<double> x_interface;
    for (auto _ : state) {
        double handler_seconds = 0;
        double host_seconds = 0;
        double interface_seconds = 0;
        switch (x_host.size() % 3) {
        case 0:
            handler_seconds = time_handler();
            host_seconds = time_host_floor();
            interface_seconds = time_interface_floor();
            break;
        case 1:
            host_seconds = time_host_floor();
            interface_seconds = time_interface_floor();
            handler_seconds = time_handler();
            break;
        default:
            interface_seconds = time_interface_floor();
            handler_seconds = time_handler();
            host_seconds = time_host_floor();
            break;
        }
        state.SetIterationTime(handler_seconds);
        const bool all_found = the_pending_plays().count() == w.matching;
        empty_queue();
        if (!all_found || !floors_read_all) {
            state.SkipWithError(
                all_found ? "a floor did not read every track" : "the handler missed a play or queued one too many");
            break;
        }
        host_floor_total += host_seconds;
        interface_floor_total += interface_seconds;
        x_host.push_back(handler_seconds / host_seconds);
        x_interface.push_back(handler_seconds / interface_seconds);
    }

    // One more call, off the clock, for the memory it takes at its peak and for its result.
    const std::size_t before = counted_heap::start_peak();
    handler.handle_device_plays(nullptr, nullptr, play_record_view(w.records), abort);
    const std::size_t peak_extra = counted_heap::peak_bytes() - before;
    std::size_t equal = 0;
    the_pending_plays().for_each([&](const pending_play& p) {
        for (const dop::play_record& r : w.records) {
            if (r.played_at == p.played_at)
                equal += compare_by_tags(p.track, metadb_handle_ptr(r.track)) == 0;
        }
    });
    empty_queue();
    if (equal != w.matching)
        state.SkipWithError("a queued track does not carry its play's tags");
    if (w.host.component_references() != 0)
        state.SkipWithError("the handler kept a reference");

    // The library list is the host's answer, one counted handle per track; the rest is the
    // handler's own, the queue's new entries included.
    const double list_bytes = static_cast<double>(tracks * sizeof(metadb_handle_ptr));
    state.counters["extra_bytes_per_track"] =
        (static_cast<double>(peak_extra) - list_bytes) / static_cast<double>(tracks);
    state.counters["host_floor_ms"] = benchmark::Counter(host_floor_total * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["interface_floor_ms"] =
        benchmark::Counter(interface_floor_total * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["x_host_floor"] = median(x_host);
    state.counters["x_interface_floor"] = median(x_interface);
}

void register_all()
{
    for (std::size_t tracks : {100'000u, 1'000'000u}) {
        for (layout l : {layout::sequential, layout::scattered}) {
            const std::string suffix = "/tracks:" + std::to_string(tracks) + "/layout:" + name_of(l);
            benchmark::RegisterBenchmark(
                ("device_import/interface_floor" + suffix).c_str(), bench_floor<keep_nothing_info>, tracks, l)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(
                ("device_import/host_floor" + suffix).c_str(), bench_floor<tag_key_info>, tracks, l)
                ->Unit(benchmark::kMillisecond);
            // Three repetitions of paired runs; at a million tracks one iteration takes half a
            // second.
            benchmark::RegisterBenchmark(("device_import/handler" + suffix).c_str(), bench_handler, tracks, l)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Repetitions(3);
        }
    }
}

const int registered = (register_all(), 0);

} // namespace
