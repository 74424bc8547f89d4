// `device ipod` against two floors of libgpod's parse of the iPod's database and one walk of its
// tracks. `process_floor_ms`, the bound's floor, runs them in a new program linked with libgpod
// (ipod_parse_floor) that ends without freeing, started as the import starts its reader: the
// least an import costs that reads the iPod apart from the session, as the player's must.
// `floor_ms` runs them in this process, whose heap earlier runs have grown, for comparison. The
// import runs as the player runs it, the built tunetrail-player started as a user starts it,
// reader child and all: a session on a profile whose library holds every track of the iPod,
// whose one line imports the iPod. Its time is that session's
// less the time of the same session with `echo` in place of the import (both start from the
// profile, load the module, quit and save). Each session starts from the same profile, copied
// back outside the clock: a first import, or one of an iPod imported once before (known).
// Managing is off, so the quit drops the plays and a known iPod's plays stay new. The reader
// alone, started as the import starts it with its answer thrown away (child_ms), shows the
// child's share. All five are timed in turns; outside the clock each import is checked to have
// queued the plays it should.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gpod/itdb.h>

#include "ipod_parse_walk.h"
#include "paired_runs.h"
#include "run_program.h"
#include "profile/profile.h"
#include "sample_media.h"
#include "session/session.h"

namespace {

namespace fs = std::filesystem;

struct world {
    fs::path root;
    fs::path ipod;
    // The profile made with the iPod, the one every session of a scenario starts from, and the
    // one it runs on.
    fs::path base_profile;
    fs::path start_profile;
    fs::path profile_folder;
    std::size_t tracks = 0;
};

std::string title_of(std::size_t i)
{
    return "Track " + std::to_string(i);
}

// Runs one session on the world's profile; its output, or nothing when it did not end well.
std::optional<std::string> run_session(const world& w, const std::string& script)
{
    std::istringstream in(script);
    std::ostringstream out;
    std::ostringstream err;
    session player({w.profile_folder, TUNETRAIL_MODULE_PATH}, out, err);
    if (player.run(in) != 0)
        return std::nullopt;
    return out.str();
}

// The built player on the world's profile with `script`, started as a user starts it, its output
// to a file; its output, or nothing when it did not end well. The timed sessions run so: the
// player leaves its host to the process's end, which a session in this process frees.
std::optional<std::string> run_player(const world& w, const std::string& script)
{
    const fs::path script_path = w.root / "script.tt";
    const fs::path out_path = w.root / "player-out";
    std::ofstream(script_path, std::ios::binary) << script;
    if (!run_program({TUNETRAIL_PLAYER_PATH, "--profile", w.profile_folder.string(), "--module", TUNETRAIL_MODULE_PATH,
                         script_path.string()},
            out_path, true))
        return std::nullopt;
    std::ifstream in(out_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The profile folder as every session of the scenario starts it.
void restore_profile(const world& w)
{
    fs::remove_all(w.profile_folder);
    fs::copy(w.start_profile, w.profile_folder, fs::copy_options::recursive);
}

// An iPod of `tracks` tracks and a profile whose library holds them all, made once per size.
world& world_of(std::size_t tracks)
{
    static std::map<std::size_t, std::unique_ptr<world>> worlds;
    std::unique_ptr<world>& made = worlds[tracks];
    if (made)
        return *made;
    made = std::make_unique<world>();
    world& w = *made;
    w.tracks = tracks;
    w.root = fs::temp_directory_path() / ("tunetrail-ipod-bench-" + std::to_string(tracks));
    w.ipod = w.root / "iPod";
    w.base_profile = w.root / "base-profile";
    w.profile_folder = w.root / "profile";
    // libgpod adds each track in time that grows with those before it: an iPod made by an
    // earlier run is taken again, the mark written last saying it was made whole. The profile is
    // made afresh each run, in this build's own form: one an older build left would make every
    // session rewrite it.
    const fs::path made_mark = w.root / "made";
    const bool ipod_made = fs::exists(made_mark);
    if (!ipod_made)
        fs::remove_all(w.root);
    fs::remove_all(w.base_profile);
    fs::remove_all(w.profile_folder);
    std::vector<sample_media::ipod_track> on_ipod;
    profile_contents contents;
    for (std::size_t i = 0; i < tracks; ++i) {
        const int number = static_cast<int>(i % 20 + 1);
        const int disc = static_cast<int>(i / 20 % 3 + 1);
        const std::string album = "Album " + std::to_string(i / 60);
        on_ipod.push_back({title_of(i), "Artist", album, number, disc, 0, 0});
        contents.tracks.push_back({"/music/" + std::to_string(i) + ".flac",
            track_tags({{"TITLE", {title_of(i)}}, {"ARTIST", {"Artist"}}, {"ALBUM", {album}},
                {"TRACKNUMBER", {std::to_string(number)}}, {"DISCNUMBER", {std::to_string(disc)}}}),
            180.0});
    }
    if (!ipod_made)
        sample_media::make_ipod(w.ipod, on_ipod);
    profile(w.profile_folder).save(contents);
    if (!run_session(w, "set scrobble on\n"))
        throw std::runtime_error("the profile could not be set up");
    fs::rename(w.profile_folder, w.base_profile);
    if (!ipod_made)
        std::ofstream(made_mark) << tracks << '\n';
    return w;
}

struct scenario {
    std::size_t tracks;
    // Tracks played once since the last sync: every `tracks / played`-th, a minute apart.
    std::size_t played;
    // Imported once before, so that the profile knows every track of it.
    bool known;
};

// Sets the iPod's Play Counts file and the scenario's starting profile.
void set_up(world& w, const scenario& s)
{
    const fs::path play_counts = w.ipod / "iPod_Control" / "iTunes" / "Play Counts";
    fs::remove(play_counts);
    if (s.played != 0) {
        std::vector<std::pair<std::uint32_t, std::int64_t>> counts(w.tracks, {0, 0});
        for (std::size_t i = 0; i < s.played; ++i)
            counts[i * (w.tracks / s.played)] = {1, 1714550400 + static_cast<std::int64_t>(i) * 60};
        sample_media::write_play_counts(w.ipod, counts);
    }
    const fs::path scenario_profile = w.root / "scenario-profile";
    fs::remove_all(scenario_profile);
    fs::copy(w.base_profile, scenario_profile, fs::copy_options::recursive);
    if (s.known) {
        world first = w;
        first.profile_folder = scenario_profile;
        if (!run_session(first, "device ipod \"" + w.ipod.string() + "\"\n"))
            throw std::runtime_error("the first import failed");
    }
    w.start_profile = scenario_profile;
}

// The floor: the parse and one walk that touches what an import reads of each track, in this
// process, whose heap earlier runs have grown.
std::size_t parse_and_walk(const world& w)
{
    GError* error = nullptr;
    Itdb_iTunesDB* db = itdb_parse(w.ipod.c_str(), &error);
    if (!db) {
        if (error)
            g_error_free(error);
        return 0;
    }
    std::uint64_t sum = 0;
    const std::size_t seen = walk_tracks(*db, sum);
    itdb_free(db);
    benchmark::DoNotOptimize(sum);
    return seen;
}

// A program beside this one, started as the import starts its reader, its output thrown away;
// true when it ended well.
bool run_beside(const char* program, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), (fs::read_symlink("/proc/self/exe").parent_path() / program).string());
    return run_program(std::move(arguments), "/dev/null", false);
}

void bench_import(benchmark::State& state, const scenario& s)
{
    world& w = world_of(s.tracks);
    set_up(w, s);
    const std::string import = "device ipod \"" + w.ipod.string() + "\"\n";
    const std::string without = "echo no import\n";
    const std::string count = std::to_string(s.tracks);
    // What the import says it queued: each play has its library track.
    const std::string queued = ": " + std::to_string(s.played) + " queued, 0 without a library track";
    std::vector<double> ratios;
    std::vector<double> extra;
    std::vector<double> child;
    std::vector<double> process_floors;
    std::vector<double> process_ratios;
    std::vector<double> process_extra;
    double floor_total = 0;
    for (auto _ : state) {
        double with_import = 0;
        double plain = 0;
        double floor = 0;
        double reader = 0;
        double process_floor = 0;
        bool ok = true;
        std::optional<std::string> said;
        const std::function<void()> parts[] = {
            [&] {
                restore_profile(w);
                with_import = seconds_of([&] { said = run_player(w, import); });
                ok &= said && said->find(queued) != std::string::npos;
            },
            [&] {
                restore_profile(w);
                plain = seconds_of([&] { ok &= run_player(w, without).has_value(); });
            },
            [&] { floor = seconds_of([&] { ok &= parse_and_walk(w) == s.tracks; }); },
            [&] { reader = seconds_of([&] { ok &= run_beside("tunetrail-ipod-reader", {w.ipod.string()}); }); },
            [&] {
                process_floor = seconds_of([&] { ok &= run_beside("ipod_parse_floor", {w.ipod.string(), count}); });
            },
        };
        // In turns: each iteration starts one part later than the one before.
        const std::size_t first = ratios.size() % std::size(parts);
        for (std::size_t n = 0; n < std::size(parts); ++n)
            parts[(first + n) % std::size(parts)]();
        if (!ok) {
            state.SkipWithError(
                ("a session, the reader or a floor failed; the import said: " + said.value_or("")).c_str());
            break;
        }
        const double import_seconds = with_import - plain;
        state.SetIterationTime(import_seconds > 0 ? import_seconds : 1e-9);
        floor_total += floor;
        ratios.push_back(import_seconds / floor);
        extra.push_back((import_seconds - floor) * 1e3);
        child.push_back(reader * 1e3);
        process_floors.push_back(process_floor * 1e3);
        process_ratios.push_back(import_seconds / process_floor);
        process_extra.push_back((import_seconds - process_floor) * 1e3);
    }
    state.counters["floor_ms"] = benchmark::Counter(floor_total * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["x_floor"] = median(ratios);
    state.counters["extra_ms"] = median(extra);
    state.counters["child_ms"] = median(child);
    state.counters["process_floor_ms"] = median(process_floors);
    state.counters["x_process_floor"] = median(process_ratios);
    state.counters["process_extra_ms"] = median(process_extra);
}

void register_all()
{
    const scenario scenarios[] = {
        {1'000, 1'000, false},
        {20'000, 0, false},
        {20'000, 5'000, true},
        {100'000, 5'000, true},
        {100'000, 100'000, false},
    };
    for (const scenario& s : scenarios) {
        const std::string name = "ipod_import/tracks:" + std::to_string(s.tracks)
            + "/played:" + std::to_string(s.played) + (s.known ? "/known" : "/first");
        benchmark::RegisterBenchmark(name.c_str(), bench_import, s)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(s.tracks >= 100'000 ? 7 : 15);
    }
}

const bool registered = (register_all(), true);

} // namespace
