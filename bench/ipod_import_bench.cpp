// `device ipod` against its floor: libgpod's parse of the iPod's database and one walk of its
// tracks in this process, the least any import of it costs. The import runs as the player runs
// it, reader child and all: a session on a profile whose library holds every track of the iPod,
// whose one line imports the iPod. Its time is that session's less the time of the same session
// with `echo` in place of the import (both start from the profile, load the module, quit and
// save); the three are timed in turns. Managing is off, so the quit drops the plays and every
// session finds the same plays new. The reader alone, started as the import starts it with its
// answer thrown away, is timed in the same turns: it shows how much of the import is the child's
// (child_ms) and what libgpod's parse costs in a new process (the floor's runs reuse a warm heap).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gpod/itdb.h>

#include "paired_runs.h"
#include "profile/profile.h"
#include "sample_media.h"
#include "session/session.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct world {
    fs::path root;
    fs::path ipod;
    fs::path profile_folder;
    std::size_t tracks = 0;
};

std::string title_of(std::size_t i)
{
    return "Track " + std::to_string(i);
}

// Runs one session on the world's profile; false when it did not end well.
bool run_session(const world& w, const std::string& script)
{
    std::istringstream in(script);
    std::ostringstream out;
    std::ostringstream err;
    session player({w.profile_folder, TUNETRAIL_MODULE_PATH}, out, err);
    return player.run(in) == 0;
}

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
    w.profile_folder = w.root / "profile";
    // libgpod adds each track in time that grows with those before it: an iPod made by an
    // earlier run is taken again, the mark written last saying it was made whole.
    const fs::path made_mark = w.root / "made";
    if (fs::exists(made_mark))
        return w;
    fs::remove_all(w.root);
    std::vector<sample_media::ipod_track> on_ipod;
    profile_contents contents;
    for (std::size_t i = 0; i < tracks; ++i) {
        const int number = static_cast<int>(i % 20 + 1);
        const int disc = static_cast<int>(i / 20 % 3 + 1);
        const std::string album = "Album " + std::to_string(i / 60);
        // Every track played once since the sync, a minute apart.
        on_ipod.push_back(
            {title_of(i), "Artist", album, number, disc, 1, 1714550400 + static_cast<std::int64_t>(i) * 60});
        contents.tracks.push_back({"/music/" + std::to_string(i) + ".flac",
            track_tags({{"TITLE", {title_of(i)}}, {"ARTIST", {"Artist"}}, {"ALBUM", {album}},
                {"TRACKNUMBER", {std::to_string(number)}}, {"DISCNUMBER", {std::to_string(disc)}}}),
            180.0});
    }
    sample_media::make_ipod(w.ipod, on_ipod);
    profile(w.profile_folder).save(contents);
    if (!run_session(w, "set scrobble on\n"))
        throw std::runtime_error("the profile could not be set up");
    std::ofstream(made_mark) << tracks << '\n';
    return w;
}

// The floor: the parse and one walk that touches what an import reads of each track.
std::size_t parse_and_walk(const world& w)
{
    GError* error = nullptr;
    Itdb_iTunesDB* db = itdb_parse(w.ipod.c_str(), &error);
    if (!db)
        return 0;
    std::size_t seen = 0;
    std::uint64_t sum = 0;
    for (GList* node = db->tracks; node; node = node->next) {
        const auto* track = static_cast<const Itdb_Track*>(node->data);
        sum += track->dbid + track->playcount + track->recent_playcount + static_cast<std::uint64_t>(track->time_played)
            + static_cast<std::uint64_t>(track->track_nr + track->cd_nr);
        seen += track->title && track->artist && track->album;
    }
    itdb_free(db);
    benchmark::DoNotOptimize(sum);
    return seen;
}

// The import's reader on its own, beside this program as beside the player; true when it ended well.
bool run_reader(const world& w)
{
    const std::string reader = (fs::read_symlink("/proc/self/exe").parent_path() / "tunetrail-ipod-reader").string();
    std::string folder = w.ipod.string();
    std::string argument0 = reader;
    char* argv[] = {argument0.data(), folder.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, reader.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void bench_import(benchmark::State& state, std::size_t tracks)
{
    world& w = world_of(tracks);
    const std::string import = "device ipod \"" + w.ipod.string() + "\"\n";
    const std::string without = "echo no import\n";
    std::vector<double> ratios;
    std::vector<double> extra;
    std::vector<double> child;
    double floor_total = 0;
    for (auto _ : state) {
        double with_import = 0;
        double plain = 0;
        double floor = 0;
        double reader = 0;
        bool ok = true;
        const auto time_import = [&] { with_import = seconds_of([&] { ok &= run_session(w, import); }); };
        const auto time_plain = [&] { plain = seconds_of([&] { ok &= run_session(w, without); }); };
        const auto time_floor = [&] { floor = seconds_of([&] { ok &= parse_and_walk(w) == tracks; }); };
        const auto time_reader = [&] { reader = seconds_of([&] { ok &= run_reader(w); }); };
        switch (ratios.size() % 4) {
        case 0:
            time_import(), time_plain(), time_floor(), time_reader();
            break;
        case 1:
            time_plain(), time_floor(), time_reader(), time_import();
            break;
        case 2:
            time_floor(), time_reader(), time_import(), time_plain();
            break;
        default:
            time_reader(), time_import(), time_plain(), time_floor();
            break;
        }
        if (!ok) {
            state.SkipWithError("a session or the floor failed");
            break;
        }
        const double import_seconds = with_import - plain;
        state.SetIterationTime(import_seconds > 0 ? import_seconds : 1e-9);
        floor_total += floor;
        ratios.push_back(import_seconds / floor);
        extra.push_back((import_seconds - floor) * 1e3);
        child.push_back(reader * 1e3);
    }
    state.counters["floor_ms"] = benchmark::Counter(floor_total * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["x_floor"] = median(ratios);
    state.counters["extra_ms"] = median(extra);
    state.counters["child_ms"] = median(child);
}

void register_all()
{
    for (std::size_t tracks : {1'000u, 20'000u, 100'000u}) {
        benchmark::RegisterBenchmark(("ipod_import/tracks:" + std::to_string(tracks)).c_str(), bench_import, tracks)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(tracks >= 100'000 ? 5 : 15);
    }
}

const bool registered = (register_all(), true);

} // namespace
