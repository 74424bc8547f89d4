// `library scan` of a folder of small audio files made here, against its floors: the first scan
// against a one-thread walk that only opens each file with TagLib (audio properties, property
// map), and the rescan of the unchanged folder against a walk that only stats each file. Each
// iteration runs the scan and its floor in turns, the one that goes first changing from one
// iteration to the next; the cache is warm (every file has been read before the timing).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fileref.h>
#include <tpropertymap.h>

#include "paired_runs.h"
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

// The least a scan that reads each file with TagLib leaves: the files opened one after the other,
// their audio properties and property maps read, nothing kept. Returns the files read.
std::size_t taglib_walk(const fs::path& folder)
{
    std::size_t read = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        const TagLib::FileRef ref(entry.path().c_str(), true, TagLib::AudioProperties::Average);
        if (ref.isNull() || !ref.audioProperties())
            continue;
        const TagLib::PropertyMap properties = ref.file()->properties();
        benchmark::DoNotOptimize(properties.size());
        benchmark::DoNotOptimize(ref.audioProperties()->lengthInMilliseconds());
        ++read;
    }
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
    if (taglib_walk(the_folder().path()) != files_made)
        state.SkipWithError("TagLib did not read every file made");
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
        [&] { benchmark::DoNotOptimize(taglib_walk(the_folder().path())); });
}

void rescan(benchmark::State& state)
{
    library_world world;
    scan(world, 1);
    stat_walk(the_folder().path());
    paired(
        state,
        [&] {
            std::string summary;
            const double seconds = seconds_of([&] { summary = scan(world, 1); });
            if (summary.find(" 0 added, 0 updated, " + std::to_string(files_made) + " unchanged") == std::string::npos)
                state.SkipWithError(("the rescan read a file again: " + summary).c_str());
            return seconds;
        },
        [&] { benchmark::DoNotOptimize(stat_walk(the_folder().path())); });
}

BENCHMARK(first_scan)
    ->Name("library_scan/first/threads")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(rescan)
    ->Name("library_scan/rescan/threads:1")
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
