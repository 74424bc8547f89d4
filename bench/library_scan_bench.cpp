// `library scan` of a folder of small audio files made here, against its floors: the first scan
// on T reader processes against a T-thread walk that only opens each file with TagLib (audio
// properties, property map), and the rescan of the unchanged folder, from its library.tsv,
// against a read of that file split into lines and fields plus a walk that only stats each file.
// The floors run TagLib in one process. Each iteration runs the scan and its floor in turns, the
// one that goes first changing from one iteration to the next; the cache is warm (every file has
// been read before the timing).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fileref.h>
#include <tpropertymap.h>

#include "paired_runs.h"
#include "profile/profile.h"
#include "sample_media.h"
#include "services/fault_injector.h"
#include "services/library_manager_impl.h"
#include "services/playlist_manager_impl.h"
#include "session/library_scan.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t files_made = 4000;
constexpr std::size_t files_a_folder = 20;

// The folder, made once under the system's temporary folder and removed at exit: albums of
// twenty one-second files, MP3, FLAC, Ogg Vorbis and MP4 in turn, each with the five key fields
// and a genre.
class music_folder {
public:
    music_folder()
    {
        std::string pattern = (fs::temp_directory_path() / "tunetrail-scan-bench.XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        m_path = pattern;
        const sample_media::audio_format formats[] = {sample_media::audio_format::mp3, sample_media::audio_format::flac,
            sample_media::audio_format::ogg_vorbis, sample_media::audio_format::mp4};
        const char* extensions[] = {".mp3", ".flac", ".ogg", ".m4a"};
        for (std::size_t i = 0; i < files_made; ++i) {
            const std::size_t album = i / files_a_folder;
            const fs::path folder =
                m_path / ("Artist " + std::to_string(album % 37)) / ("Album " + std::to_string(album));
            fs::create_directories(folder);
            const std::string number = std::to_string(i % files_a_folder + 1);
            sample_media::write_audio(folder / (number + " Song" + extensions[i % 4]), formats[i % 4], 1,
                {{"TITLE", {"Song " + std::to_string(i)}}, {"ARTIST", {"Artist " + std::to_string(album % 37)}},
                    {"ALBUM", {"Album " + std::to_string(album)}}, {"TRACKNUMBER", {number}}, {"DISCNUMBER", {"1"}},
                    {"GENRE", {"Jazz"}}});
        }
    }
    ~music_folder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const noexcept { return m_path; }

private:
    fs::path m_path;
};

const music_folder& the_folder()
{
    static const music_folder folder;
    return folder;
}

// The least a scan that reads each file with TagLib leaves: the folder listed, the files opened
// on `threads` threads, each taking the next, their audio properties and property maps read,
// nothing kept. Returns the files read.
std::size_t taglib_walk(const fs::path& folder, unsigned threads)
{
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files.push_back(entry.path());
    }
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> read{0};
    const auto reader = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++) {
            const TagLib::FileRef ref(files[i].c_str(), true, TagLib::AudioProperties::Average);
            if (ref.isNull() || !ref.audioProperties())
                continue;
            const TagLib::PropertyMap properties = ref.file()->properties();
            benchmark::DoNotOptimize(properties.size());
            benchmark::DoNotOptimize(ref.audioProperties()->lengthInMilliseconds());
            ++read;
        }
    };
    if (threads <= 1) {
        reader();
        return read;
    }
    std::vector<std::thread> running;
    for (unsigned t = 0; t < threads; ++t)
        running.emplace_back(reader);
    for (std::thread& thread : running)
        thread.join();
    return read;
}

// The least a rescan that looks at each file leaves: one stat a file.
std::size_t stat_walk(const fs::path& folder)
{
    std::size_t seen = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        struct stat status {};
        if (::stat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode))
            ++seen;
    }
    return seen;
}

struct library_world {
    fault_injector faults;
    library_manager_impl library{faults};
    playlist_manager_impl playlists{faults};
};

// One scan into `world`; returns its summary line.
std::string scan(library_world& world, unsigned threads)
{
    library_scan::request request;
    request.folder = the_folder().path();
    request.threads = threads;
    std::ostringstream out;
    std::ostringstream err;
    library_scan::run(world.library, world.playlists, request, out, err);
    if (!err.str().empty())
        std::abort();
    return out.str();
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The library a first scan made, as library.tsv holds it, in a file beside the folder.
class saved_library {
public:
    saved_library()
    {
        library_world world;
        scan(world, 4);
        std::vector<profile_contents::track> tracks;
        for (const player_track* track : world.library.tracks())
            tracks.push_back({track->id(), track->stored_tags(), track->length(), track->stamp(), track->gone()});
        m_path = the_folder().path().string() + ".library.tsv";
        std::ofstream(m_path, std::ios::binary) << profile::library_text(tracks);
    }
    ~saved_library()
    {
        std::error_code ignored;
        fs::remove(m_path, ignored);
    }
    const fs::path& path() const noexcept { return m_path; }

private:
    fs::path m_path;
};

// Runs `operation` and `floor` in turns each iteration; the iteration's time is the operation's,
// `floor_ms` the floor's mean and `x_floor` the median of the paired ratios.
template <class Operation, class Floor> void paired(benchmark::State& state, Operation operation, Floor floor)
{
    std::vector<double> ratios;
    double floor_total = 0;
    for (auto _ : state) {
        double operation_seconds = 0;
        double floor_seconds = 0;
        if (ratios.size() % 2 == 0) {
            operation_seconds = operation();
            floor_seconds = seconds_of(floor);
        } else {
            floor_seconds = seconds_of(floor);
            operation_seconds = operation();
        }
        state.SetIterationTime(operation_seconds);
        floor_total += floor_seconds;
        ratios.push_back(operation_seconds / floor_seconds);
    }
    state.counters["floor_ms"] = 1000 * floor_total / static_cast<double>(ratios.size());
    state.counters["x_floor"] = median(ratios);
}

void first_scan(benchmark::State& state)
{
    const auto threads = static_cast<unsigned>(state.range(0));
    // Warm: every file read once before the timing.
    if (taglib_walk(the_folder().path(), threads) != files_made)
        state.SkipWithError("TagLib did not read every file made");
    std::size_t floor_read = 0;
    paired(
        state,
        [&] {
            library_world world;
            std::string summary;
            const double seconds = seconds_of([&] { summary = scan(world, threads); });
            if (world.library.tracks().size() != files_made)
                state.SkipWithError(("the scan did not read every file: " + summary).c_str());
            return seconds;
        },
        [&] { floor_read = taglib_walk(the_folder().path(), threads); });
    if (floor_read != files_made)
        state.SkipWithError("the floor did not read every file");
}

// The least a start that reads library.tsv leaves: its bytes read and split into lines and
// fields. Returns the fields.
std::size_t split_fields(const fs::path& path)
{
    const std::string text = read_file(path);
    std::size_t fields = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        for (std::size_t tab = start; tab < end; ++fields) {
            const std::size_t found = text.find('\t', tab);
            benchmark::DoNotOptimize(text.data() + tab);
            tab = found == std::string::npos || found > end ? end : found + 1;
        }
        start = end + 1;
    }
    return fields;
}

void rescan(benchmark::State& state)
{
    const auto threads = static_cast<unsigned>(state.range(0));
    static const saved_library saved;
    stat_walk(the_folder().path());
    std::size_t fields = 0;
    std::size_t seen = 0;
    paired(
        state,
        [&] {
            library_world world;
            std::string summary;
            const double seconds = seconds_of([&] {
                // The library as a start reads it, then the scan.
                profile_damage damage;
                std::vector<profile_contents::track> tracks = profile::read_library(read_file(saved.path()), damage);
                world.library.reserve(tracks.size());
                for (profile_contents::track& track : tracks) {
                    player_track& added = world.library.add(track.id, std::move(track.tags), track.length);
                    added.set_stamp(track.stamp);
                    added.set_gone(track.gone);
                }
                summary = scan(world, threads);
            });
            if (summary.find(" 0 added, 0 updated, " + std::to_string(files_made) + " unchanged") == std::string::npos)
                state.SkipWithError(("the rescan read a file again: " + summary).c_str());
            return seconds;
        },
        [&] {
            fields = split_fields(saved.path());
            seen = stat_walk(the_folder().path());
        });
    if (seen != files_made || fields < files_made)
        state.SkipWithError("the floor did not see every file");
}

BENCHMARK(first_scan)
    ->Name("library_scan/first/threads")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(rescan)
    ->Name("library_scan/rescan/threads")
    ->Arg(4)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
