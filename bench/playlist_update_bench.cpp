#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "capture/push_played_track.h"
#include "device/flush_pending_plays.h"
#include "device/pending_plays.h"
#include "host/service_lookup.h"
#include "paired_runs.h"
#include "services/player_host.h"
#include "settings/settings.h"

namespace {

using playlist_items = std::vector<playlist_manager_impl::item>;

// Where the tracks of the queued plays stand before a flush.
enum class queued_tracks { at_the_end, absent, scattered, repeated };

constexpr std::string_view enum_call = "playlist_manager::playlist_enum_items";
constexpr std::string_view remove_call = "playlist_manager::playlist_remove_items";

// Managing, removal and adding on, as a user of the target playlist has them. The setting
// differs in letter case from the playlist's name, so the search compares as the host does.
void enable_all_settings()
{
    manage_enabled = true;
    remove_played = true;
    add_played = true;
    ipod_scrobble = false;
    target_playlist = "recently played";
}

player_track& add_track(player_host& host, const std::string& id)
{
    return host.library().add(id, {{"TITLE", {id}}}, 200.0);
}

// Two playlists come before the target, so the search reads more than one name. The target
// holds `filler` distinct tracks, none of which is ever pushed. The room reserved for the tracks
// added later keeps their allocation out of the timed pushes.
std::uint32_t add_target_playlist(player_host& host, std::uint32_t filler)
{
    host.library().reserve(filler + 2048);
    const std::uint32_t first = host.playlists().create("Default");
    host.playlists().at(first).items.push_back({&add_track(host, "default"), false});
    host.playlists().create("Favourites");
    const std::uint32_t target = host.playlists().create("Recently Played");
    playlist_items& items = host.playlists().at(target).items;
    items.reserve(filler + 2048);
    for (std::uint32_t i = 0; i < filler; ++i)
        items.push_back({&add_track(host, "filler " + std::to_string(i)), false});
    return target;
}

std::uint64_t count_calls(const fault_injector& faults, std::string_view name)
{
    const auto& log = faults.log();
    return static_cast<std::uint64_t>(std::count(log.begin(), log.end(), name));
}

// The host calls per iteration that the growth depends on, read from the host's own call log.
void report_calls(benchmark::State& state, std::uint64_t enumerations, std::uint64_t removals)
{
    state.counters["enumerations"] =
        benchmark::Counter(static_cast<double>(enumerations), benchmark::Counter::kAvgIterations);
    state.counters["removals"] = benchmark::Counter(static_cast<double>(removals), benchmark::Counter::kAvgIterations);
}

void check_no_reference_kept(benchmark::State& state, const player_host& host)
{
    if (host.component_references() != 0)
        state.SkipWithError("the component kept a reference on a track or a service");
}

// One push into a target playlist of state.range(0) items in which the pushed track stands
// `occurrences` times, all at the end, so that every search walks past every other item before
// it finds the track. Only the push is timed (manual time): putting back what it removed,
// reading the call log and the checks happen outside the clock.
void bench_push_played_track(benchmark::State& state, std::uint32_t occurrences)
{
    const auto size = static_cast<std::uint32_t>(state.range(0));
    player_host host;
    // The counters below come from the host's call log.
    host.faults().set_logging(true);
    set_service_access(&host.registry());
    enable_all_settings();
    const std::uint32_t target = add_target_playlist(host, size - occurrences);
    player_track& pushed = add_track(host, "pushed");
    playlist_items& items = host.playlists().at(target).items;
    items.insert(items.end(), occurrences, {&pushed, false});
    host.faults().clear_log();

    // With both switches on the push leaves the track once, at the end, so the state before
    // the next push is restored by adding back the copies it removed (or dropping the one it
    // added to a playlist that lacked the track).
    const std::uint32_t size_after = size - occurrences + 1;
    std::uint64_t enumerations = 0;
    std::uint64_t removals = 0;
    for (auto _ : state) {
        state.SetIterationTime(seconds_of([&] { push_played_track(metadb_handle_ptr(&pushed)); }));

        if (items.size() != size_after || items.back().track != &pushed || items.back().selected) {
            state.SkipWithError("the push did not leave the track once, unselected, at the end");
            break;
        }
        enumerations += count_calls(host.faults(), enum_call);
        removals += count_calls(host.faults(), remove_call);
        host.faults().clear_log();
        if (occurrences == 0)
            items.pop_back();
        else
            items.insert(items.end(), occurrences - 1, {&pushed, false});
    }

    report_calls(state, enumerations, removals);
    state.SetComplexityN(size);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * size);
    check_no_reference_kept(state, host);
    set_service_access(nullptr);
}

// The least any flush leaves to the host, through the same stand-in service: the service and
// the target found, one walk of the playlist with a visitor that keeps nothing, one removal of
// the positions the flush removes and one append of the tracks it appends, with their masks and
// list made as a caller must make them. `append_first` is the order of a flush whose only
// removal is that of a repeated track's earlier plays.
class flush_floor {
public:
    std::vector<std::uint32_t> removed;
    std::vector<player_track*> appended;
    bool append_first = false;

    void run() const
    {
        auto playlists = standard_api_create_t<playlist_manager>();
        const std::uint32_t target = find_target_playlist(*playlists, target_playlist.view());
        keep_nothing visitor;
        playlists->playlist_enum_items(target, visitor, bit_array_true());
        if (append_first)
            append(*playlists, target);
        remove(*playlists, target);
        if (!append_first)
            append(*playlists, target);
    }

private:
    class keep_nothing final : public enum_items_callback {
    public:
        bool on_item(std::uint32_t, const metadb_handle_ptr&, bool) override { return true; }
    };

    void remove(playlist_manager& playlists, std::uint32_t target) const
    {
        bit_array_bittable mask(playlists.playlist_get_item_count(target));
        for (const std::uint32_t position : removed)
            mask.set(position, true);
        playlists.playlist_remove_items(target, mask);
    }

    void append(playlist_manager& playlists, std::uint32_t target) const
    {
        metadb_handle_list list;
        list.reserve(static_cast<std::uint32_t>(appended.size()));
        for (player_track* track : appended)
            list.add_item(metadb_handle_ptr(track));
        append_unselected(playlists, target, list);
    }
};

// One flush of state.range(0) queued plays into a target playlist of state.range(1) items,
// beside its floor. The plays are queued out of time order so that the sort has work.
// - at_the_end: each play of a different track, the tracks the playlist's last items in time
//   order, as the previous flush left them; the flush leaves the playlist as it was.
// - absent: each play of a different track that the playlist lacks.
// - scattered: each play of a different track that stands once at a random place, as plays of
//   tracks heard weeks apart leave them.
// - repeated: four plays of each of a quarter as many tracks, none in the playlist.
// Each iteration runs the flush and its floor on the same start, in turns first, each timed by
// its own clock reads; the iteration's time (manual time) is the flush's, `floor_ms` the floor's
// mean and `x_floor` the median of the ratio of each pair. Refilling the queue, putting the
// playlist back and the checks happen outside the clock.
void bench_flush_pending_plays(benchmark::State& state, queued_tracks placement)
{
    const auto plays = static_cast<std::uint32_t>(state.range(0));
    const auto size = static_cast<std::uint32_t>(state.range(1));
    player_host host;
    // The counters below come from the host's call log.
    host.faults().set_logging(true);
    set_service_access(&host.registry());
    enable_all_settings();
    const std::uint32_t distinct = placement == queued_tracks::repeated ? plays / 4 : plays;
    const bool present = placement == queued_tracks::at_the_end || placement == queued_tracks::scattered;
    const std::uint32_t filler = present ? size - distinct : size;
    const std::uint32_t target = add_target_playlist(host, filler);
    playlist_items& items = host.playlists().at(target).items;

    std::vector<player_track*> tracks;
    for (std::uint32_t i = 0; i < distinct; ++i)
        tracks.push_back(&add_track(host, "queued " + std::to_string(i)));
    if (placement == queued_tracks::at_the_end) {
        for (player_track* track : tracks)
            items.push_back({track, false});
    }
    if (placement == queued_tracks::scattered) {
        std::mt19937 random(7);
        for (player_track* track : tracks)
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(random() % (items.size() + 1)), {track, false});
    }
    // Play i is of track i mod distinct, so the tracks' last plays come in the order of `tracks`.
    std::vector<player_track*> in_time_order;
    for (std::uint32_t i = 0; i < plays; ++i)
        in_time_order.push_back(tracks[i % distinct]);
    const playlist_items before_flush = items;
    const std::unordered_set<const player_track*> queued(tracks.begin(), tracks.end());
    playlist_items after_flush;
    for (const auto& item : items) {
        if (!queued.contains(item.track))
            after_flush.push_back(item);
    }
    for (player_track* track : tracks)
        after_flush.push_back({track, false});

    flush_floor floor;
    if (placement == queued_tracks::repeated) {
        floor.appended = in_time_order;
        floor.append_first = true;
        for (std::uint32_t i = 0; i + distinct < plays; ++i)
            floor.removed.push_back(size + i);
    } else {
        floor.appended = tracks;
        for (std::uint32_t position = 0; position < items.size(); ++position) {
            if (queued.contains(items[position].track))
                floor.removed.push_back(position);
        }
    }

    std::vector<std::uint32_t> append_order(plays);
    for (std::uint32_t i = 0; i < plays; ++i)
        append_order[i] = i;
    std::shuffle(append_order.begin(), append_order.end(), std::mt19937(20260101));
    // Only the order of the play times matters, not their unit.
    const std::uint64_t first_played_at = 1000;
    const std::uint64_t minute = 60;

    const auto same_tracks = [](const playlist_items& a, const playlist_items& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
            [](const auto& x, const auto& y) { return x.track == y.track && x.selected == y.selected; });
    };
    const auto time_flush = [&] {
        for (const std::uint32_t i : append_order)
            the_pending_plays().append({metadb_handle_ptr(in_time_order[i]), first_played_at + i * minute});
        host.faults().clear_log();
        return seconds_of(flush_pending_plays);
    };
    const auto time_floor = [&] { return seconds_of([&] { floor.run(); }); };

    std::uint64_t enumerations = 0;
    std::uint64_t removals = 0;
    double floor_total = 0;
    std::vector<double> ratios;
    // Times the floor and puts the playlist back; a negative time when the floor went wrong.
    const auto floor_run = [&] {
        const double seconds = time_floor();
        const bool right = same_tracks(items, after_flush);
        items = before_flush;
        return right ? seconds : -1.0;
    };
    for (auto _ : state) {
        const bool floor_first = ratios.size() % 2 == 1;
        double floor_seconds = floor_first ? floor_run() : 0;
        const double flush_seconds = time_flush();
        state.SetIterationTime(flush_seconds);
        if (!the_pending_plays().empty() || !same_tracks(items, after_flush)) {
            state.SkipWithError("the flush did not leave each queued track once, at the end, in time order");
            break;
        }
        enumerations += count_calls(host.faults(), enum_call);
        removals += count_calls(host.faults(), remove_call);
        items = before_flush;
        if (!floor_first)
            floor_seconds = floor_run();
        if (floor_seconds < 0) {
            state.SkipWithError("the floor did not leave what the flush leaves");
            break;
        }
        floor_total += floor_seconds;
        ratios.push_back(flush_seconds / floor_seconds);
    }

    the_pending_plays().clear();
    report_calls(state, enumerations, removals);
    state.counters["floor_ms"] = benchmark::Counter(floor_total * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["x_floor"] = median(ratios);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * plays);
    check_no_reference_kept(state, host);
    set_service_access(nullptr);
}

// What a user waits for when a local track has been played: the flush of the device plays
// queued since the last one, then the push of the local track, as the play tracker makes them.
// The target playlist is a history of state.range(1) items in which each of the state.range(0)
// queued tracks and the local track stand once at a random place, as tracks heard weeks apart
// leave them. Each iteration times that session and the same session with nothing queued (the
// flush returns at once, the push is the same) in turns first, on the same start; the
// iteration's time (manual time) is the session's with the flush, `no_flush_ms` the other's
// mean and `x_no_flush` the median of the paired ratios. Refilling the queue, putting the
// playlist back and the checks happen outside the clock.
void bench_session(benchmark::State& state)
{
    const auto plays = static_cast<std::uint32_t>(state.range(0));
    const auto size = static_cast<std::uint32_t>(state.range(1));
    player_host host;
    set_service_access(&host.registry());
    enable_all_settings();
    const std::uint32_t target = add_target_playlist(host, size - plays - 1);
    playlist_items& items = host.playlists().at(target).items;
    std::vector<player_track*> queued;
    for (std::uint32_t i = 0; i < plays; ++i)
        queued.push_back(&add_track(host, "queued " + std::to_string(i)));
    player_track& local = add_track(host, "local");
    std::mt19937 random(11);
    const auto insert_at_random = [&](player_track* track) {
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(random() % (items.size() + 1)), {track, false});
    };
    for (player_track* track : queued)
        insert_at_random(track);
    insert_at_random(&local);
    const playlist_items before = items;

    // Queued out of time order, so that the sort has work.
    std::vector<std::uint32_t> append_order(plays);
    for (std::uint32_t i = 0; i < plays; ++i)
        append_order[i] = i;
    std::shuffle(append_order.begin(), append_order.end(), std::mt19937(20260101));

    // Both leave the local track last; the flushed queue's tracks, in time order, before it.
    const auto session_right = [&](bool flushed) {
        if (items.size() != before.size() || items.back().track != &local || !the_pending_plays().empty())
            return false;
        for (std::uint32_t i = 0; flushed && i < plays; ++i) {
            if (items[items.size() - 1 - plays + i].track != queued[i])
                return false;
        }
        return true;
    };
    const auto time_session = [&](bool with_plays) {
        if (with_plays) {
            for (const std::uint32_t i : append_order)
                the_pending_plays().append({metadb_handle_ptr(queued[i]), 1000 + i * std::uint64_t{60}});
        }
        const double seconds = seconds_of([&] {
            flush_pending_plays();
            push_played_track(metadb_handle_ptr(&local));
        });
        const bool right = session_right(with_plays);
        items = before;
        return right ? seconds : -1.0;
    };

    double no_flush_total = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        const bool no_flush_first = ratios.size() % 2 == 1;
        double no_flush_seconds = no_flush_first ? time_session(false) : 0;
        const double flush_seconds = time_session(true);
        if (!no_flush_first)
            no_flush_seconds = time_session(false);
        if (flush_seconds < 0 || no_flush_seconds < 0) {
            state.SkipWithError("the session did not leave the device plays and then the local track at the end");
            break;
        }
        state.SetIterationTime(flush_seconds);
        no_flush_total += no_flush_seconds;
        ratios.push_back(flush_seconds / no_flush_seconds);
    }

    the_pending_plays().clear();
    state.counters["no_flush_ms"] = benchmark::Counter(no_flush_total * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["x_no_flush"] = median(ratios);
    check_no_reference_kept(state, host);
    set_service_access(nullptr);
}

// Pushes into 1,000, 10,000 and 100,000 items, fitted to a line.
void push_sizes(benchmark::internal::Benchmark* b)
{
    b->ArgName("items")
        ->RangeMultiplier(10)
        ->Range(1000, 100000)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->Complexity(benchmark::oN);
}

// Three repetitions of paired runs each; a flush and its floor take milliseconds.
void flush_sizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"plays", "items"})
        ->Args({1000, 10000})
        ->Args({10000, 100000})
        ->UseManualTime()
        ->MinTime(0.2)
        ->Repetitions(3)
        ->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK_CAPTURE(bench_push_played_track, absent, 0u)->Apply(push_sizes);
BENCHMARK_CAPTURE(bench_push_played_track, present_once, 1u)->Apply(push_sizes);
BENCHMARK_CAPTURE(bench_push_played_track, present_10_times, 10u)->Apply(push_sizes);

BENCHMARK_CAPTURE(bench_flush_pending_plays, tracks_at_the_end, queued_tracks::at_the_end)->Apply(flush_sizes);
BENCHMARK_CAPTURE(bench_flush_pending_plays, tracks_absent, queued_tracks::absent)->Apply(flush_sizes);
BENCHMARK_CAPTURE(bench_flush_pending_plays, tracks_scattered, queued_tracks::scattered)->Apply(flush_sizes);
BENCHMARK_CAPTURE(bench_flush_pending_plays, tracks_repeated, queued_tracks::repeated)->Apply(flush_sizes);

BENCHMARK(bench_session)->Apply(flush_sizes);
