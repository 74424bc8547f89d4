/*
 * Checks when a track counts as played and what a track change or a stop then does to the target
 * playlist and the queued device plays. The first test calls counts_as_played with start and end
 * ticks. The others drive a tracker through the fixture's host: play() announces a track, wait()
 * moves the simulated clock, and recent() reads the playlist that results. The tracker remembers
 * the current track and its start time, so a push shows up only at the next track change or stop.
 * The last test makes the host calls of one such change fail, one at a time.
 */
#include "capture/tunetrail_playback.h"

#include <cmath>
#include <limits>
#include <memory>

#include "component_fixture.h"

namespace {

// The clock counts in ticks of 100 ns, so 194 * second is 1,940,000,000 ticks and adding 1 is the
// smallest step past a threshold.
constexpr std::uint64_t second = 10'000'000;

// The length is in seconds but the elapsed time in ticks. A 200 s track has its threshold at 160
// s, or 1,600,000,000 ticks, and counts only above that.
struct threshold_case {
    double length;
    std::uint64_t elapsed;
    bool played;
};

TEST(counts_as_played, follows_the_truncated_threshold)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr std::uint64_t every_tick = std::numeric_limits<std::uint64_t>::max();
    // 0.8 x this is just below 1844674407371.
    const double largest_fitting_length = std::nextafter(1844674407371.0 / 0.8, 0.0);
    const std::uint64_t start = simulated_clock::start_time;
    const threshold_case cases[] = {
        {243.6, 194 * second, false}, // 0.8 x 243.6 = 194.88, truncated to 194 s
        {243.6, 194 * second + 1, true},
        {243.6, 170 * second, false},
        {200.0, 160 * second, false},
        {200.0, 160 * second + 1, true},
        {0.0, 0, false},
        {0.0, 1, true},
        {1.0, 1, true}, // 0.8 s truncates to 0
        {3600.0, 2880 * second + 1, true},
        // The double product rounds up to a whole second; 80-bit arithmetic would stay just
        // below it and truncate one second lower.
        {243.74999999999997, 195 * second, false},
        {243.74999999999997, 195 * second + 1, true},
        {12.499999999999998, 10 * second, false},
        {3.7499999999999996, 3 * second, false},
        // Lengths with no sensible threshold are taken as 0 s.
        {nan, 0, false},
        {nan, 1, true},
        {-1.0, 1, true},
        {-1e300, 0, false},
        {-1e300, 1, true},
        {-infinity, 1, true},
        // The largest threshold whose tick count fits, and the first that does not: it saturates.
        {largest_fitting_length, 1844674407370 * second, false},
        {largest_fitting_length, 1844674407370 * second + 1, true},
        {1844674407371.0 / 0.8, every_tick, false},
        {1e30, 1, false},
        {1e30, every_tick, false},
        {infinity, every_tick, false},
        {std::numeric_limits<double>::max(), every_tick, false},
    };
    // With every_tick the sum wraps to start - 1, and the unsigned difference gives the full
    // elapsed time back. The same two readings count for a 200 s track but not for one whose
    // threshold saturates.
    for (const auto& c : cases)
        EXPECT_EQ(counts_as_played(c.length, start, start + c.elapsed), c.played)
            << c.length << " s after " << c.elapsed;
    // A clock set back wraps the unsigned difference to a huge elapsed time.
    EXPECT_TRUE(counts_as_played(200.0, start, start - 1));
}

class tracker_test : public component_fixture {
protected:
    void SetUp() override
    {
        component_fixture::SetUp();
        target = playlist("Recent");
        enable_all("Recent");
        track("a", 200);
        track("b", 200);
        track("c", 243.6);
        track("d1", 100);
        track("d2", 100);
        tracker = std::make_unique<tunetrail_playback>();
    }

    // The tracker goes first, because its destruction removes its registration from the host's
    // playback.
    void TearDown() override
    {
        tracker.reset();
        component_fixture::TearDown();
    }

    // The result of find is dereferenced unchecked, so the ID must be one that SetUp added.
    void play(const char* id) { host.playback().new_track(*host.library().find(id)); }
    void wait(std::uint64_t ticks) { simulated_clock::advance(ticks); }
    std::vector<std::string> recent() { return items(target); }

    std::uint32_t target = 0;
    std::unique_ptr<tunetrail_playback> tracker;
};

TEST_F(tracker_test, registers_for_new_track_and_stop_only)
{
    ASSERT_EQ(host.playback().registrations().size(), 1u);
    EXPECT_EQ(host.playback().registrations()[0].flags, 6u);
    tracker.reset();
    EXPECT_TRUE(host.playback().registrations().empty());
}

TEST_F(tracker_test, walk_through_of_one_event)
{
    queue("d1", 30);
    queue("d2", 10);
    play("a");
    EXPECT_TRUE(recent().empty()) << "the first new track only records";
    wait(170 * second);
    play("b");
    // The threshold of "a" is 160 s and 170 s have passed. The queue is flushed before the track
    // is pushed, and by play time: 10 comes before 30 although it was queued second.
    EXPECT_EQ(recent(), (std::vector<std::string>{"d2", "d1", "a"}));
    EXPECT_EQ(the_pending_plays().count(), 0u);
    EXPECT_EQ(tracker->track().get(), host.library().find("b"));
}

TEST_F(tracker_test, early_change_neither_flushes_nor_pushes)
{
    queue("d1", 30);
    play("a");
    // Exactly 0.8 x 200 s. The threshold itself does not count, so this is the longest wait that
    // still leaves the queue alone.
    wait(160 * second);
    play("b");
    EXPECT_TRUE(recent().empty());
    EXPECT_EQ(the_pending_plays().count(), 1u);
}

TEST_F(tracker_test, threshold_is_strict_and_measured_from_the_second_reading)
{
    play("c");
    wait(194 * second);
    play("a"); // exactly 194 s: not played
    EXPECT_TRUE(recent().empty());
    // One tick past the 160 s of "a", counted from the change that started it and not from the
    // start of "c".
    wait(160 * second + 1);
    play("c");
    EXPECT_EQ(recent(), (std::vector<std::string>{"a"}));
}

TEST_F(tracker_test, repeat_of_the_same_track_is_pushed)
{
    playlist_manager_impl::playlist& list = host.playlists().at(target);
    list.items.push_back({host.library().find("a"), false});
    list.items.push_back({host.library().find("b"), false});
    play("a");
    wait(161 * second);
    play("a");
    // Removing the old entry for "a" leaves "b", and the new one goes to the end. The change is
    // judged although the track that starts is the one that was playing.
    EXPECT_EQ(recent(), (std::vector<std::string>{"b", "a"}));
}

TEST_F(tracker_test, clock_set_back_counts_as_played)
{
    play("a");
    simulated_clock::set(simulated_clock::start_time - second);
    play("b");
    EXPECT_EQ(recent(), (std::vector<std::string>{"a"}));
}

struct stop_case {
    const char* name;
    bool holding;
    play_control::t_stop_reason reason;
    std::vector<std::string> expected;
    std::uint32_t left_in_queue;
};

TEST_F(tracker_test, stop_flushes_and_pushes_only_at_the_end_of_playback)
{
    const stop_case cases[] = {
        {"end with a track", true, play_control::stop_reason_eof, {"d1", "a"}, 0},
        {"end without a track", false, play_control::stop_reason_eof, {"d1"}, 0},
        {"user stop", true, play_control::stop_reason_user, {}, 1},
        {"starting another", true, play_control::stop_reason_starting_another, {}, 1},
        {"shutting down", true, play_control::stop_reason_shutting_down, {}, 1},
    };
    for (const stop_case& c : cases) {
        host.playlists().at(target).items.clear();
        the_pending_plays().clear();
        // Drops the "b" left playing by the previous round. A user stop neither flushes nor
        // pushes, so the cleared playlist and queue stay empty.
        host.playback().stop(play_control::stop_reason_user);
        queue("d1", 5);
        if (c.holding) {
            play("a");
            wait(second); // far below the threshold: a stop applies no length test
        }
        host.playback().stop(c.reason);
        EXPECT_EQ(recent(), c.expected) << c.name;
        EXPECT_EQ(the_pending_plays().count(), c.left_in_queue) << c.name;
        EXPECT_TRUE(tracker->track().is_empty()) << c.name;

        // The first new track after a stop makes no test.
        wait(1000 * second);
        // If the stop had kept "a", 1000 s would be well past its threshold and this play would
        // push it.
        play("b");
        EXPECT_EQ(recent(), c.expected) << c.name;
    }
}

// Fails each host call of a new-track notification in turn, with one device play queued.
TEST_F(tracker_test, failure_at_any_host_call_keeps_the_previous_track_and_the_queue)
{
    // With old entries for both tracks in the playlist, the change has removals to make as well as
    // additions, so failures can strike there too.
    host.playlists().at(target).items.push_back({host.library().find("d1"), false});
    host.playlists().at(target).items.push_back({host.library().find("a"), false});
    // Faults are cleared first so that none is met while the tracker is rebuilt. The playlist is
    // not reset between rounds, which is why the last check looks only at its final entry.
    auto prepare = [&] {
        host.faults().clear();
        tracker.reset();
        the_pending_plays().clear();
        tracker = std::make_unique<tunetrail_playback>();
        play("a");
        queue("d1", 7);
        wait(170 * second);
    };

    prepare();
    // A run without faults counts the host calls of one change, which gives the upper bound for
    // the loops below.
    const std::uint64_t before = host.faults().calls();
    play("b");
    const std::uint64_t calls = host.faults().calls() - before;
    ASSERT_GT(calls, 8u);

    const fault_injector::fault kinds[] = {fault_injector::fault::bad_alloc, fault_injector::fault::service_not_found,
        fault_injector::fault::service_duplicated};
    for (const auto kind : kinds) {
        for (std::uint64_t n = 1; n <= calls; ++n) {
            prepare();
            host.faults().fail_call(n, kind);
            EXPECT_ANY_THROW(play("b")) << "call " << n;
            ASSERT_TRUE(host.faults().fired());
            EXPECT_EQ(tracker->track().get(), host.library().find("a")) << "call " << n;
            // Either count is valid: 1 when the failure came before the queue was emptied, 0 when
            // it came later, while "a" was being pushed.
            const std::uint32_t queued = the_pending_plays().count();
            EXPECT_LE(queued, 1u);
            // Held: the tracker's track and whatever is still queued; nothing else.
            EXPECT_EQ(host.component_references(), 1 + queued) << "call " << n;
            if (queued == 1) {
                EXPECT_EQ(the_pending_plays().front().track.get(), host.library().find("d1"));
            }

            // The kept start time still measures from the first play of "a".
            host.faults().clear();
            // No further wait is needed, since prepare() already put 170 s behind "a".
            play("b");
            EXPECT_EQ(recent().back(), "a") << "call " << n;
        }
    }
}

} // namespace
