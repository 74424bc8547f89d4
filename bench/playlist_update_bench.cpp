#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "capture/push_played_track.h"
#include "device/pending_plays.h"
#include "host/service_lookup.h"
#include "player_host.h"
#include "settings/settings.h"

namespace {

using playlist_items = std::vector<playlist_manager_impl::item>;

// Where the tracks of the queued plays stand before a flush.
enum class queued_tracks { at_the_end, absent, scattered };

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

double seconds_between(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point stop)
{
    return std::chrono::duration<double>(stop - start).count();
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
        const auto start = std::chrono::steady_clock::now();
        push_played_track(metadb_handle_ptr(&pushed));
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(seconds_between(start, stop));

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

// One flush of state.range(0) queued plays, each of a different track, into a target playlist
// of state.range(1) items. The plays are queued out of time order so that the sort has work.
// With `at_the_end` the queued tracks are the playlist's last items in time order, as the
// previous flush left them: each push moves the front one to the end, and after the flush the
// playlist is as it was. Refilling the queue (and dropping the tracks a flush added to a
// playlist that lacked them) happens outside the clock.
void bench_flush_pending_plays(benchmark::State& state, queued_tracks placement)
{
    const auto plays = static_cast<std::uint32_t>(state.range(0));
    const auto size = static_cast<std::uint32_t>(state.range(1));
    player_host host;
    // The counters below come from the host's call log.
    host.faults().set_logging(true);
    set_service_access(&host.registry());
    enable_all_settings();
    const std::uint32_t filler = placement == queued_tracks::absent ? size : size - plays;
    const std::uint32_t target = add_target_playlist(host, filler);
    playlist_items& items = host.playlists().at(target).items;

    std::vector<player_track*> in_time_order;
    for (std::uint32_t i = 0; i < plays; ++i)
        in_time_order.push_back(&add_track(host, "queued " + std::to_string(i)));
    if (placement == queued_tracks::at_the_end) {
        for (player_track* track : in_time_order)
            items.push_back({track, false});
    }
    // Scattered: each queued track stands once at a random place, as plays of tracks heard
    // weeks apart leave them.
    if (placement == queued_tracks::scattered) {
        std::mt19937 random(7);
        for (player_track* track : in_time_order)
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(random() % (items.size() + 1)), {track, false});
    }
    const playlist_items before_flush = items;
    std::vector<std::uint32_t> append_order(plays);
    for (std::uint32_t i = 0; i < plays; ++i)
        append_order[i] = i;
    std::shuffle(append_order.begin(), append_order.end(), std::mt19937(20260101));
    host.faults().clear_log();

    // Only the order of the play times matters, not their unit.
    const std::uint64_t first_played_at = 1000;
    const std::uint64_t minute = 60;
    std::uint64_t enumerations = 0;
    std::uint64_t removals = 0;
    for (auto _ : state) {
        for (const std::uint32_t i : append_order)
            the_pending_plays().append({metadb_handle_ptr(in_time_order[i]), first_played_at + i * minute});

        const auto start = std::chrono::steady_clock::now();
        flush_pending_plays();
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(seconds_between(start, stop));

        const bool in_order = items.size() == std::size_t{filler} + plays
            && std::equal(in_time_order.begin(), in_time_order.end(), items.end() - plays,
                [](const player_track* queued, const playlist_manager_impl::item& item) {
                    return item.track == queued;
                });
        if (!the_pending_plays().empty() || !in_order) {
            state.SkipWithError("the flush did not leave the queued tracks at the end in time order");
            break;
        }
        enumerations += count_calls(host.faults(), enum_call);
        removals += count_calls(host.faults(), remove_call);
        host.faults().clear_log();
        items = before_flush;
    }

    while (!the_pending_plays().empty())
        the_pending_plays().remove_front();
    report_calls(state, enumerations, removals);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * plays);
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

void flush_of_1000_plays(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"plays", "items"})->Args({1000, 10000})->UseManualTime()->Unit(benchmark::kMillisecond);
}

// The worst realistic flush: a long trip's 10,000 device plays into a 100,000-item history.
// One flush takes seconds, so one iteration each.
void flush_of_10000_plays(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"plays", "items"})
        ->Args({10000, 100000})
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK_CAPTURE(bench_push_played_track, absent, 0u)->Apply(push_sizes);
BENCHMARK_CAPTURE(bench_push_played_track, present_once, 1u)->Apply(push_sizes);
BENCHMARK_CAPTURE(bench_push_played_track, present_10_times, 10u)->Apply(push_sizes);

BENCHMARK_CAPTURE(bench_flush_pending_plays, tracks_at_the_end, queued_tracks::at_the_end)->Apply(flush_of_1000_plays);
BENCHMARK_CAPTURE(bench_flush_pending_plays, tracks_absent, queued_tracks::absent)->Apply(flush_of_1000_plays);

BENCHMARK_CAPTURE(bench_flush_pending_plays, tracks_absent, queued_tracks::absent)->Apply(flush_of_10000_plays);
BENCHMARK_CAPTURE(bench_flush_pending_plays, tracks_at_the_end, queued_tracks::at_the_end)->Apply(flush_of_10000_plays);
BENCHMARK_CAPTURE(bench_flush_pending_plays, tracks_scattered, queued_tracks::scattered)->Apply(flush_of_10000_plays);
