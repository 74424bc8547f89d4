/*
 * Plays are appended to a queue with a time each, and a flush sorts them by that time and pushes
 * them one by one to the playlist named as target. The fixture prepares a host with a playlist,
 * four tracks and the settings that let a push go through, and the tests then compare the playlist
 * and what is left in the queue. Order on equal times, an empty queue, disabled managing and a
 * push that throws are each covered. The queue is shared through the_pending_plays(), so a case
 * must leave it empty for the next; the last test uses a queue of its own.
 */
#include "device/pending_plays.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "component_fixture.h"
#include "host/exceptions.h"

namespace {

class pending_plays_test : public component_fixture {
protected:
    // The base fixture goes first, as the playlist and tracks are made in its host. The target
    // setting has to spell the playlist's name exactly, or a flush finds nowhere to push.
    void SetUp() override
    {
        component_fixture::SetUp();
        target = playlist("Recent");
        for (const char* id : {"a", "b", "c", "d"})
            track(id);
        manage_enabled = true;
        add_played = true;
        target_playlist = "Recent";
    }

    std::vector<std::string> recent() { return items(target); }

    std::uint32_t target = 0;
};

TEST_F(pending_plays_test, flush_orders_by_unsigned_play_time_and_keeps_append_order_on_ties)
{
    // Read as signed numbers, 2^63 and the maximum would be negative and sort before 0 and 1. The
    // fourth case fails if the comparison loses the unsigned type.
    constexpr std::uint64_t top_bit = std::uint64_t{1} << 63;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct flush_case {
        const char* name;
        std::vector<std::pair<std::string, std::uint64_t>> queued;
        std::vector<std::string> pushed;
    };
    // In the third case b at 3 goes first, then c, a and d, which share 7, in the order they were
    // appended. A sort that is not stable could pass the other cases and fail here.
    const flush_case cases[] = {
        {"30 10 20", {{"a", 30}, {"b", 10}, {"c", 20}}, {"b", "c", "a"}},
        {"single entry", {{"a", 5}}, {"a"}},
        {"equal times keep append order", {{"c", 7}, {"a", 7}, {"b", 3}, {"d", 7}}, {"b", "c", "a", "d"}},
        {"top bit after 1, maximum last", {{"a", max}, {"b", top_bit}, {"c", 1}, {"d", 0}}, {"d", "c", "b", "a"}},
        {"same track twice is pushed twice", {{"a", 2}, {"b", 1}, {"a", 3}}, {"b", "a", "a"}},
        {"already sorted", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}, {"a", "b", "c", "d"}},
        {"reversed", {{"a", 4}, {"b", 3}, {"c", 2}, {"d", 1}}, {"d", "c", "b", "a"}},
    };
    for (const flush_case& c : cases) {
        // The flush empties the queue but the playlist keeps its items, so they are cleared or the
        // next comparison would see the previous case's tracks.
        host.playlists().at(target).items.clear();
        for (const auto& [id, at] : c.queued)
            queue(id, at);
        EXPECT_EQ(the_pending_plays().count(), c.queued.size()) << c.name;
        flush_pending_plays();
        EXPECT_EQ(recent(), c.pushed) << c.name;
        EXPECT_EQ(the_pending_plays().count(), 0u) << c.name;
    }
}

// Sorted times are 5, 10, 10, 20: d was queued last and comes first, and a stays ahead of c
// because it was appended earlier.
TEST_F(pending_plays_test, ties_keep_order_across_deliveries)
{
    queue("a", 10);
    queue("b", 20);
    // A second delivery, with a play at the same time as the first one's.
    queue("c", 10);
    queue("d", 5);
    flush_pending_plays();
    EXPECT_EQ(recent(), (std::vector<std::string>{"d", "a", "c", "b"}));
}

TEST_F(pending_plays_test, empty_flush_touches_nothing)
{
    // Setting up the fixture makes host calls of its own; clearing the log leaves it to show what
    // the flush alone does.
    host.faults().clear_log();
    flush_pending_plays();
    EXPECT_TRUE(host.faults().log().empty());
}

// With managing off the plays are dropped, not held back: nothing reaches the playlist, yet the
// count is 0 afterwards.
TEST_F(pending_plays_test, flush_with_managing_off_still_empties_the_queue)
{
    manage_enabled = false;
    queue("a", 1);
    queue("b", 2);
    flush_pending_plays();
    EXPECT_TRUE(recent().empty());
    EXPECT_EQ(the_pending_plays().count(), 0u);
}

TEST_F(pending_plays_test, failed_push_keeps_the_entry_and_those_behind_it_in_order)
{
    queue("c", 30);
    queue("a", 10);
    queue("b", 20);
    // Each push makes the same calls; fail one inside the second push.
    host.faults().fail_call(1000000, fault_injector::fault::bad_alloc);
    // This first flush is for counting: the fault is set too far ahead to be met, and the calls of
    // three pushes divided by 3 give the calls of one.
    const std::uint64_t before = host.faults().calls();
    flush_pending_plays();
    const std::uint64_t per_push = (host.faults().calls() - before) / 3;
    host.playlists().at(target).items.clear();
    queue("c", 30);
    queue("a", 10);
    queue("b", 20);

    // Counting from here, per_push calls complete the push of a, and the second call after them
    // falls inside the push of b.
    host.faults().fail_call(per_push + 2, fault_injector::fault::service_not_found);
    EXPECT_THROW(flush_pending_plays(), exception_service_not_found);
    EXPECT_EQ(recent(), (std::vector<std::string>{"a"}));
    std::vector<std::uint64_t> left;
    the_pending_plays().for_each([&](const pending_play& p) { left.push_back(p.played_at); });
    // The entry leaves the queue after its push succeeded, so b at 20 is still in front of c at
    // 30.
    EXPECT_EQ(left, (std::vector<std::uint64_t>{20, 30}));
    EXPECT_EQ(host.component_references(), 2);

    // The fault fires once, so the same queue now goes through and a is not pushed a second time.
    flush_pending_plays();
    EXPECT_EQ(recent(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(pending_plays_queue, sort_relinks_a_large_queue)
{
    // Without a host: the queue holds empty handles, which it only moves.
    pending_plays queue;
    std::vector<std::uint64_t> keys;
    // A fixed seed makes the same keys on each run. A thousand keys from 50 values must repeat
    // often, so the sort meets long runs of equal times.
    std::uint64_t x = 12345;
    for (int i = 0; i < 1000; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        keys.push_back((x >> 33) % 50);
        queue.append({metadb_handle_ptr(), keys.back()});
    }
    queue.sort_by_played_at();
    std::vector<std::uint64_t> sorted;
    queue.for_each([&](const pending_play& p) { sorted.push_back(p.played_at); });
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(sorted, keys);
    EXPECT_EQ(queue.count(), 1000u);
    // Removing from the front to the end walks the links the sort rebuilt and shows that the count
    // follows them down to 0.
    while (!queue.empty())
        queue.remove_front();
    EXPECT_EQ(queue.count(), 0u);
}

} // namespace
