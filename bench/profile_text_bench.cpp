// The library's text as a save writes it, for 100,000 and 1,000,000 tracks of five tags: its time,
// and the most heap it holds at once while it is written, over the text's own size. The text is
// sized before it is written, so the one buffer is all it holds; grown by doubling, the copy at
// each growth holds the old buffer and the new one at once.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "counted_heap.h"
#include "profile/profile.h"

namespace {

std::vector<profile_contents::track> make_tracks(std::size_t count)
{
    std::vector<profile_contents::track> tracks(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        tracks[i].id = "t" + n;
        tracks[i].length = 100.0 + static_cast<double>(i % 300);
        tracks[i].tags = track_tags({{"TITLE", {"Title number " + n + " of the set"}},
            {"ARTIST", {"Artist " + std::to_string(i % 5000)}}, {"ALBUM", {"Album " + std::to_string(i % 20000)}},
            {"TRACKNUMBER", {std::to_string(i % 20 + 1)}}, {"DISCNUMBER", {"1"}}});
    }
    return tracks;
}

void bench_library_text(benchmark::State& state)
{
    const std::vector<profile_contents::track> tracks = make_tracks(static_cast<std::size_t>(state.range(0)));
    std::size_t text_size = 0;
    std::size_t peak_above = 0;
    for (auto _ : state) {
        const std::size_t before = counted_heap::start_peak();
        const std::string text = profile::library_text(tracks);
        benchmark::DoNotOptimize(text.data());
        peak_above = counted_heap::peak_bytes() - before;
        text_size = text.size();
    }
    state.counters["text_MB"] = static_cast<double>(text_size) / 1e6;
    state.counters["peak_heap_per_text_byte"] = static_cast<double>(peak_above) / static_cast<double>(text_size);
}

} // namespace

BENCHMARK(bench_library_text)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
