// What a session costs when it changes nothing, and what a save of a changed library costs, each
// against the least work that the same bytes allow:
//
// - idle_session: the built tunetrail-player run on a profile of N tracks and a history of
//   100,000 items with an empty script, from its start to its exit (what the user waits for),
//   against a read of the same files split into lines and fields by a program of its own started
//   the same way (`x_process_floor`, the bound's figure: a new process pays for every page it
//   touches, which a warm heap does not), and by this process (`x_floor`, for comparison);
// - library_save: the save of a changed 1,000,000-track library, against a durable write of the
//   same bytes (create, write, fsync, rename, fsync of the folder).
//
// Each iteration runs them in turns, the one that goes first changing from one iteration to the
// next; the iteration's time (manual time) is the operation's, `floor_ms` the floor's mean and
// `x_floor` the median of the paired ratios. Every result is checked outside the clock.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench_folder.h"
#include "paired_runs.h"
#include "profile_read_split.h"
#include "run_program.h"
#include "profile/profile.h"
#include "profile/profile_lock.h"
#include "session/session.h"

namespace {

constexpr std::uint32_t history_size = 100000;
constexpr const char* history = "Recently played";

std::string track_id(std::uint32_t index)
{
    return "/music/Artist " + std::to_string(index / 120) + "/Album " + std::to_string(index / 12) + "/"
        + std::to_string(index % 12 + 1) + " Title " + std::to_string(index) + ".flac";
}

profile_contents::track library_track(std::uint32_t index)
{
    const std::vector<track_tags::tag> tags = {
        {"TITLE", {"Title " + std::to_string(index)}},
        {"ARTIST", {"Artist " + std::to_string(index / 120)}},
        {"ALBUM", {"Album " + std::to_string(index / 12)}},
        {"TRACKNUMBER", {std::to_string(index % 12 + 1)}},
        {"DISCNUMBER", {"1"}},
        {"GENRE", {"Genre " + std::to_string(index % 40)}},
        {"DATE", {std::to_string(1960 + index % 60)}},
    };
    player_track::file_stamp stamp{4000000 + index, 1700000000000000000LL + index, 1700000000000000000LL + index, 1};
    return {track_id(index), track_tags(tags), 150.0 + index % 200, stamp};
}

profile_contents library_of(std::uint32_t tracks)
{
    profile_contents contents;
    contents.tracks.reserve(tracks);
    for (std::uint32_t i = 0; i < tracks; ++i)
        contents.tracks.push_back(library_track(i));
    return contents;
}

std::string read_whole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A profile of `tracks` tracks and a history of 100,000 of them in a random order, with the
// settings a user chose on the page, written by the module in a session of its own; made once
// under the system's temporary folder and removed at the end.
class bench_profile {
public:
    explicit bench_profile(std::uint32_t tracks)
    {
        try {
            make(tracks);
        } catch (const std::exception& e) {
            m_error = std::string("the profile could not be made: ") + e.what();
        }
    }
    bench_profile(const bench_profile&) = delete;
    bench_profile& operator=(const bench_profile&) = delete;

    const std::string& error() const noexcept { return m_error; }
    std::filesystem::path folder() const { return m_folder.path() / "profile"; }
    std::filesystem::path scratch() const { return m_folder.path(); }

private:
    void make(std::uint32_t tracks)
    {
        profile_contents contents = library_of(tracks);
        std::vector<std::uint32_t> order(tracks);
        for (std::uint32_t i = 0; i < tracks; ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(20270103));
        profile_contents::playlist recent{history, {}};
        for (std::uint32_t i = 0; i < std::min(tracks, history_size); ++i)
            recent.items.push_back({track_id(order[i]), false});
        contents.playlists.push_back(std::move(recent));
        {
            const profile_lock lock(folder());
            profile(folder()).save(contents);
        }
        contents = {};
        std::istringstream settings(
            "set target \"Recently played\"\nset manage on\nset add on\nset remove on\nset scrobble on\n");
        std::ostringstream out;
        std::ostringstream err;
        session setup({folder(), TUNETRAIL_MODULE_PATH}, out, err);
        if (setup.run(settings) != 0 || !err.str().empty())
            m_error = "the settings could not be made: " + err.str();
    }

    bench_folder m_folder{"tunetrail-profile-session-bench-"};
    std::string m_error;
};

// Each profile file's identity, size and modification time: what tells a file written again.
struct file_state {
    ino_t inode;
    off_t size;
    std::int64_t modified_ns;
    friend bool operator==(const file_state&, const file_state&) = default;
};

std::map<std::string, file_state> states_of(const std::filesystem::path& folder)
{
    std::map<std::string, file_state> states;
    for (const char* file : profile_files) {
        struct stat status {};
        if (stat((folder / file).c_str(), &status) == 0)
            states[file] = {
                status.st_ino, status.st_size, status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec};
    }
    return states;
}

// `args` started as a user starts a program, standard output and error to `err`; its wall time,
// or a negative time when it did not exit with status 0.
double time_program(std::vector<std::string> args, const std::filesystem::path& err)
{
    bool ended_well = false;
    const double seconds = seconds_of([&] { ended_well = run_program(std::move(args), err, true); });
    return ended_well ? seconds : -1.0;
}

// The built player on the profile with an empty script, as a user starts it; its wall time, or
// a negative time when it failed, said anything or wrote a profile file.
double time_player(const bench_profile& made)
{
    const std::filesystem::path script = made.scratch() / "empty.tt";
    const std::filesystem::path err = made.scratch() / "stderr";
    std::ofstream(script).close();
    const auto before = states_of(made.folder());
    const double seconds = time_program({TUNETRAIL_PLAYER_PATH, "--profile", made.folder().string(), "--module",
                                            TUNETRAIL_MODULE_PATH, script.string()},
        err);
    if (seconds < 0 || !read_whole(err).empty())
        return -1.0;
    return states_of(made.folder()) == before ? seconds : -1.0;
}

const bench_profile& profile_of(std::uint32_t tracks)
{
    // One at a time: the 1,000,000-track profile is made only when its run comes.
    static std::unique_ptr<bench_profile> made;
    static std::uint32_t made_for = 0;
    if (!made || made_for != tracks) {
        made.reset();
        made = std::make_unique<bench_profile>(tracks);
        made_for = tracks;
    }
    return *made;
}

void bench_idle_session(benchmark::State& state)
{
    const auto tracks = static_cast<std::uint32_t>(state.range(0));
    const bench_profile& made = profile_of(tracks);
    if (!made.error().empty()) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    // Every track's and item's line: at least an id and a length a track, a name and an item.
    const std::size_t least_fields = 2 * std::size_t{tracks} + std::min(tracks, history_size);
    const std::string floor_program = TUNETRAIL_PROFILE_READ_FLOOR_PATH;
    std::vector<double> process_floors;
    std::vector<double> process_ratios;
    std::vector<double> floors;
    std::vector<double> ratios;
    std::vector<std::string> bytes;
    std::vector<std::string> fields;
    for (auto _ : state) {
        double session_seconds = 0;
        double process_floor = 0;
        double floor = 0;
        std::size_t split = 0;
        const std::function<void()> parts[] = {
            [&] { session_seconds = time_player(made); },
            [&] {
                process_floor = time_program({floor_program, made.folder().string(), std::to_string(least_fields)},
                    made.scratch() / "floor-err");
            },
            [&] {
                bytes.clear();
                fields.clear();
                floor = seconds_of([&] { split = read_and_split(made.folder().string(), bytes, fields); });
            },
        };
        // Each iteration starts with the next of the three, so that none always runs first.
        const std::size_t first = floors.size() % std::size(parts);
        for (std::size_t i = 0; i < std::size(parts); ++i)
            parts[(first + i) % std::size(parts)]();
        if (session_seconds < 0 || process_floor < 0 || split < least_fields) {
            state.SkipWithError("the session failed, said something or wrote a profile file, or a floor split "
                                "fewer fields than the profile holds");
            break;
        }
        state.SetIterationTime(session_seconds);
        process_floors.push_back(process_floor);
        process_ratios.push_back(session_seconds / process_floor);
        floors.push_back(floor);
        ratios.push_back(session_seconds / floor);
    }
    const auto mean_ms = [](const std::vector<double>& values) {
        double sum = 0;
        for (double value : values)
            sum += value;
        return values.empty() ? 0.0 : 1e3 * sum / static_cast<double>(values.size());
    };
    state.counters["process_floor_ms"] = mean_ms(process_floors);
    state.counters["x_process_floor"] = median(process_ratios);
    state.counters["floor_ms"] = mean_ms(floors);
    state.counters["x_floor"] = median(ratios);
}

// The floor of a save: `bytes` written to a new file beside `target`, flushed, renamed over it
// and the folder flushed.
bool durable_write(const std::filesystem::path& target, const std::string& bytes)
{
    const std::filesystem::path staged = target.string() + ".floor";
    const int descriptor = open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(descriptor, bytes.data() + written, bytes.size() - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    const bool flushed = fsync(descriptor) == 0;
    close(descriptor);
    if (written != bytes.size() || !flushed || std::rename(staged.c_str(), target.c_str()) != 0)
        return false;
    const int folder = open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool folder_flushed = folder >= 0 && fsync(folder) == 0;
    if (folder >= 0)
        close(folder);
    return folder_flushed;
}

// The records after the mark line.
std::string_view records_of(std::string_view text)
{
    return text.substr(std::min(text.size(), text.find('\n') + 1));
}

void bench_library_save(benchmark::State& state)
{
    const auto tracks = static_cast<std::uint32_t>(state.range(0));
    const bench_profile& made = profile_of(tracks);
    if (!made.error().empty()) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    const profile_contents contents = library_of(tracks);
    const profile saved(made.folder());
    const profile::file_set library_only{true, false, false, false};
    const std::string bytes = read_whole(made.folder() / "library.tsv");
    const std::filesystem::path floor_target = made.scratch() / "floor.tsv";
    double floor_total = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        const bool floor_first = ratios.size() % 2 == 1;
        bool floor_done = false;
        double floor_seconds = 0;
        const auto run_floor = [&] {
            floor_seconds = seconds_of([&] { floor_done = durable_write(floor_target, bytes); });
        };
        if (floor_first)
            run_floor();
        bool save_done = true;
        sync();
        const double save_seconds = seconds_of([&] {
            try {
                const profile_lock lock(made.folder());
                saved.save(contents, library_only);
            } catch (const std::exception&) {
                save_done = false;
            }
        });
        if (!floor_first)
            run_floor();
        if (!save_done || !floor_done || records_of(read_whole(made.folder() / "library.tsv")) != records_of(bytes)) {
            state.SkipWithError("the save or the floor failed, or the saved library is not the one written before");
            break;
        }
        state.SetIterationTime(save_seconds);
        floor_total += floor_seconds;
        ratios.push_back(save_seconds / floor_seconds);
    }
    state.counters["floor_ms"] = benchmark::Counter(floor_total * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["x_floor"] = median(ratios);
    state.counters["text_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

void paired(benchmark::internal::Benchmark* b)
{
    b->UseManualTime()->Iterations(7)->Repetitions(3)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(bench_idle_session)->Arg(100'000)->Apply(paired);
BENCHMARK(bench_idle_session)->Arg(1'000'000)->Apply(paired);
BENCHMARK(bench_library_save)->Arg(1'000'000)->Apply(paired);
