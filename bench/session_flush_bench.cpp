// A whole session of the player, as a user runs it, with a flush of 10,000 device plays into a
// 100,000-item history, beside the same session with nothing to flush: start from the profile,
// load the module, the script, quit and save. The sessions run in this process through the
// player's session interpreter against the built module file, as the session tests run them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "bench_folder.h"
#include "paired_runs.h"
#include "profile/profile.h"
#include "profile/profile_lock.h"
#include "session/session.h"

namespace {

constexpr std::uint32_t library_size = 100000;
constexpr std::uint32_t device_plays = 10000;
// The last tracks of the library have no disc number, as many ripped albums have none: a device
// copy of one matches no library track, so a delivery of them queues nothing.
constexpr std::uint32_t complete_tracks = library_size - device_plays;
constexpr const char* history = "Recently played";
// Device play times in the host's clock units (100-ns ticks): from 31 December 2025, a minute apart.
constexpr std::uint64_t first_device_play = 134116425000000000;
constexpr std::uint64_t minute = 600000000;

std::string track_id(std::uint32_t index)
{
    const std::string digits = std::to_string(index);
    std::string id = "t";
    id.append(6 - std::min<std::size_t>(digits.size(), 6), '0');
    return id.append(digits);
}

profile_contents::track library_track(std::uint32_t index)
{
    std::vector<track_tags::tag> tags = {
        {"TITLE", {"Title " + std::to_string(index)}},
        {"ARTIST", {"Artist " + std::to_string(index / 120)}},
        {"ALBUM", {"Album " + std::to_string(index / 12)}},
        {"TRACKNUMBER", {std::to_string(index % 12 + 1)}},
        {"GENRE", {"Genre " + std::to_string(index % 40)}},
        {"DATE", {std::to_string(1960 + index % 60)}},
    };
    if (index < complete_tracks)
        tags.push_back({"DISCNUMBER", {"1"}});
    return {track_id(index), track_tags(tags), 150.0 + index % 200};
}

// The profile both sessions start from, made once under the system's temporary folder and
// removed at the end: the library, a history that holds each library track once in a random
// order, and the settings a user chose on the page (managing the history, adding, removing
// before adding, and taking device plays), written by the module in a session of their own.
class session_profiles {
public:
    session_profiles()
    {
        try {
            make();
        } catch (const std::exception& e) {
            m_error = std::string("the profile could not be made: ") + e.what();
        }
    }
    session_profiles(const session_profiles&) = delete;
    session_profiles& operator=(const session_profiles&) = delete;

    // Empty, or why the profile could not be made.
    const std::string& error() const noexcept { return m_error; }
    std::filesystem::path template_folder() const { return m_root.path() / "template"; }
    std::filesystem::path work_folder() const { return m_root.path() / "work"; }

    // A fresh copy of the template, for one session.
    void reset_work_folder() const
    {
        std::filesystem::remove_all(work_folder());
        std::filesystem::copy(template_folder(), work_folder(), std::filesystem::copy_options::recursive);
    }

    // The local play that counts, which flushes the queue: the local track plays a second past
    // 80 % of its length before the next one starts.
    std::string local_play() const
    {
        return "play " + track_id(m_local) + "\nwait " + std::to_string(local_length() * 4 / 5 + 1) + "\nplay "
            + track_id(m_next) + "\n";
    }
    std::uint32_t local_length() const { return 150 + m_local % 200; }

    // One delivery of the device's plays, listed out of time order.
    std::string delivery(bool matching) const
    {
        std::vector<std::uint32_t> order(device_plays);
        for (std::uint32_t i = 0; i < device_plays; ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(20260101));
        std::string line = "device";
        for (const std::uint32_t i : order) {
            const std::uint32_t track = matching ? m_played[i] : complete_tracks + i;
            line.append(" ").append(track_id(track)).append("@").append(std::to_string(first_device_play + i * minute));
        }
        return line + "\n";
    }

    // The history a session leaves: with the flush, the items whose track was not played in
    // their order, then the device's tracks in the order they were played, then the local track.
    std::vector<std::string> history_after(bool flushed) const
    {
        std::vector<bool> moved(library_size, false);
        moved[m_local] = true;
        for (std::uint32_t i = 0; flushed && i < device_plays; ++i)
            moved[m_played[i]] = true;
        std::vector<std::string> ids;
        for (const std::uint32_t i : m_history) {
            if (!moved[i])
                ids.push_back(track_id(i));
        }
        for (std::uint32_t i = 0; flushed && i < device_plays; ++i)
            ids.push_back(track_id(m_played[i]));
        ids.push_back(track_id(m_local));
        return ids;
    }

    // The history as the session saved it in the work folder, read by the player's own reader.
    std::vector<std::string> saved_history() const
    {
        profile_damage damage;
        const profile_contents saved = profile(work_folder()).load(damage);
        std::vector<std::string> ids;
        if (!damage.empty() || saved.playlists.size() != 1 || saved.playlists[0].name != history)
            return ids;
        for (const profile_contents::item& item : saved.playlists[0].items)
            ids.push_back(item.selected ? std::string("+").append(item.id) : item.id);
        return ids;
    }

private:
    // Writes the template's library and history with the player's own writer, then sets the
    // settings through the page in a session, so that the module writes them as it stores them.
    void make()
    {
        profile_contents contents;
        std::vector<std::uint32_t> order(library_size);
        for (std::uint32_t i = 0; i < library_size; ++i) {
            contents.tracks.push_back(library_track(i));
            order[i] = i;
        }
        std::mt19937 random(20261225);
        std::shuffle(order.begin(), order.end(), random);
        profile_contents::playlist recent{history, {}};
        for (const std::uint32_t i : order)
            recent.items.push_back({track_id(i), false});
        contents.playlists.push_back(std::move(recent));
        m_history = order;

        // The local track and the next one, and the device's tracks: distinct, complete tracks
        // drawn at random, played in the order drawn.
        std::vector<std::uint32_t> complete(complete_tracks);
        for (std::uint32_t i = 0; i < complete_tracks; ++i)
            complete[i] = i;
        std::shuffle(complete.begin(), complete.end(), random);
        m_local = complete[0];
        m_next = complete[1];
        m_played.assign(complete.begin() + 2, complete.begin() + 2 + device_plays);
        {
            const profile_lock lock(template_folder());
            profile(template_folder()).save(contents);
        }

        std::istringstream settings("set target \"Recently played\"\nset manage on\nset add on\nset remove on\n"
                                    "set scrobble on\n");
        std::ostringstream out;
        std::ostringstream err;
        session setup({template_folder(), TUNETRAIL_MODULE_PATH}, out, err);
        if (setup.run(settings) != 0 || !err.str().empty())
            m_error = "the settings could not be made: " + err.str();
    }

    bench_folder m_root{"tunetrail-session-flush-bench-"};
    std::string m_error;
    std::vector<std::uint32_t> m_history;
    std::vector<std::uint32_t> m_played;
    std::uint32_t m_local = 0;
    std::uint32_t m_next = 0;
};

const session_profiles& profiles()
{
    static const session_profiles made;
    return made;
}

// What the baseline session delivers from the device.
enum class baseline { no_delivery, unmatched_delivery };

// One session from a fresh copy of the profile; its wall time from the start of the session to
// the end of its save, or a negative time when it failed or left the history other than
// `expected`. The copy and the check are outside the clock.
double time_session(const std::string& script, const std::vector<std::string>& expected)
{
    const session_profiles& made = profiles();
    std::istringstream in(script);
    std::ostringstream out;
    std::ostringstream err;
    int status = -1;
    try {
        made.reset_work_folder();
        const double seconds = seconds_of([&] {
            session player({made.work_folder(), TUNETRAIL_MODULE_PATH}, out, err);
            status = player.run(in);
        });
        if (status != 0 || !out.str().empty() || !err.str().empty() || made.saved_history() != expected)
            return -1.0;
        return seconds;
    } catch (const std::exception&) {
        return -1.0;
    }
}

// The session that flushes: the device delivers 10,000 plays of library tracks, then a local
// track plays past 80 % and the next one starts, which flushes the queue and then writes the
// local track. Its baseline is the same script with nothing to flush: without the delivery (a
// user who did not sync), or with a delivery of 10,000 plays that match no library track, so
// that the two differ only in what the handler queues and the flush writes. Each iteration runs
// both in turns, the one that goes first changing from iteration to iteration; the iteration's
// time (manual time) is the flushing session's, `baseline_ms` the baseline's mean and
// `x_baseline` the median of the paired ratios.
void bench_session_flush(benchmark::State& state, baseline kind)
{
    const session_profiles& made = profiles();
    if (!made.error().empty()) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    const std::string flushing = made.delivery(true) + made.local_play();
    const std::string plain = (kind == baseline::unmatched_delivery ? made.delivery(false) : "") + made.local_play();
    const std::vector<std::string> flushed_history = made.history_after(true);
    const std::vector<std::string> plain_history = made.history_after(false);

    double baseline_total = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        const bool baseline_first = ratios.size() % 2 == 1;
        double baseline_seconds = baseline_first ? time_session(plain, plain_history) : 0;
        const double flush_seconds = time_session(flushing, flushed_history);
        if (!baseline_first)
            baseline_seconds = time_session(plain, plain_history);
        if (flush_seconds < 0 || baseline_seconds < 0) {
            state.SkipWithError("a session failed, or did not leave the device's tracks in time order and then the "
                                "local track at the end of the history");
            break;
        }
        state.SetIterationTime(flush_seconds);
        baseline_total += baseline_seconds;
        ratios.push_back(flush_seconds / baseline_seconds);
    }

    state.counters["baseline_ms"] = benchmark::Counter(baseline_total * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["x_baseline"] = median(ratios);
}

// A pair of sessions takes about a second under load; three repetitions of seven pairs.
void session_runs(benchmark::internal::Benchmark* b)
{
    b->UseManualTime()->Iterations(7)->Repetitions(3)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK_CAPTURE(bench_session_flush, no_delivery, baseline::no_delivery)->Apply(session_runs);
BENCHMARK_CAPTURE(bench_session_flush, unmatched_delivery, baseline::unmatched_delivery)->Apply(session_runs);
