#include "device/flush_pending_plays.h"
#include "device/pending_plays.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <random>
#include <sstream>

#include "capture/push_played_track.h"
#include "component_fixture.h"
#include "host/bit_array.h"
#include "host/exceptions.h"
#include "services/counted_service.h"
#include "services/service_registry.h"

namespace {

// The flush as one push per play, oldest first: what the batched flush must leave.
void one_by_one_flush()
{
    pending_plays& queue = the_pending_plays();
    if (queue.empty())
        return;
    queue.sort_by_played_at();
    while (!queue.empty()) {
        metadb_handle_ptr track = queue.front().track;
        push_played_track(track);
        queue.remove_front();
    }
}

struct switches {
    bool manage, remove, add;
};

// A playlist as the host holds it, for comparing two runs.
struct playlist_state {
    std::string name;
    std::vector<std::pair<std::string, bool>> items;
    bool refuses_removals = false;
    friend bool operator==(const playlist_state&, const playlist_state&) = default;
};

std::ostream& operator<<(std::ostream& out, const playlist_state& p)
{
    out << '"' << p.name << '"' << (p.refuses_removals ? " (refuses removals)" : "") << ':';
    for (const auto& [id, selected] : p.items)
        out << ' ' << (selected ? "+" : "") << id;
    return out;
}

using play_list = std::vector<std::pair<std::string, std::uint64_t>>;

// The host's playlists, their tracks and the queue, set up alike for each of two flushes.
class flush_world : public component_fixture {
protected:
    void set_playlists(const std::vector<playlist_state>& playlists)
    {
        while (!host.playlists().all().empty())
            host.playlists().remove(0);
        for (const playlist_state& p : playlists) {
            auto& made = host.playlists().at(host.playlists().create(p.name));
            made.refuses_removals = p.refuses_removals;
            for (const auto& [id, selected] : p.items) {
                player_track* t = host.library().find(id);
                made.items.push_back({t ? t : &track(id), selected});
            }
        }
    }

    std::vector<playlist_state> playlists_now()
    {
        std::vector<playlist_state> now;
        for (const auto& p : host.playlists().all()) {
            now.push_back({p.name, {}, p.refuses_removals});
            for (const auto& item : p.items)
                now.back().items.emplace_back(item.track->id(), item.selected);
        }
        return now;
    }

    void queue_all(const play_list& plays)
    {
        for (const auto& [id, at] : plays) {
            if (!host.library().find(id))
                track(id);
            queue(id, at);
        }
    }

    play_list queued_now()
    {
        play_list now;
        the_pending_plays().for_each([&](const pending_play& p) {
            now.emplace_back(static_cast<const player_track*>(p.track.get())->id(), p.played_at);
        });
        return now;
    }

    void set_switches(switches s, const std::string& target)
    {
        manage_enabled = s.manage;
        remove_played = s.remove;
        add_played = s.add;
        target_playlist = target;
    }

    // What the one-by-one flush leaves from this start.
    std::vector<playlist_state> reference_result(const std::vector<playlist_state>& before, const play_list& plays)
    {
        set_playlists(before);
        queue_all(plays);
        one_by_one_flush();
        EXPECT_TRUE(the_pending_plays().empty());
        return playlists_now();
    }
};

// Randomized worlds, each flushed both ways from the same start: a few tracks (so that plays
// repeat and stand in the playlists already), few play times (so that they tie), names that
// differ in letter case or match no playlist, selected items, and playlists that refuse removals.
TEST_F(flush_world, leaves_what_pushing_each_play_in_turn_leaves)
{
    const char* const names[] = {"Recent", "RECENT", "recent", "Other", ""};
    std::vector<std::string> ids;
    for (int i = 0; i < 40; ++i)
        ids.push_back(std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i / 26));
    // Small worlds, where tracks repeat often, and a few large ones, whose long queues the
    // merge sort takes through many runs.
    struct world_size {
        std::uint32_t seed, cases, tracks, items, plays, times;
    };
    const world_size sizes[] = {{1, 1500, 6, 12, 10, 5}, {2, 1500, 6, 12, 10, 5}, {3, 1500, 6, 12, 10, 5},
        {4, 1500, 6, 12, 10, 5}, {5, 150, 40, 80, 200, 60}};
    int mismatches = 0;
    int cases = 0;
    for (const world_size& size : sizes) {
        const std::uint32_t seed = size.seed;
        std::mt19937 random(seed);
        const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
        for (std::uint32_t n = 0; n < size.cases && mismatches < 5; ++n, ++cases) {
            std::vector<playlist_state> before(1 + below(3));
            for (playlist_state& p : before) {
                p.name = names[below(std::size(names))];
                p.refuses_removals = below(5) == 0;
                for (std::uint32_t i = below(size.items); i > 0; --i)
                    p.items.emplace_back(ids[below(size.tracks)], below(3) == 0);
            }
            play_list plays;
            for (std::uint32_t i = below(size.plays); i > 0; --i)
                plays.emplace_back(ids[below(size.tracks)], below(size.times));
            const switches s{below(10) != 0, below(3) != 0, below(3) != 0};
            const std::string target = names[below(std::size(names))];
            set_switches(s, target);

            const std::vector<playlist_state> expected = reference_result(before, plays);
            set_playlists(before);
            queue_all(plays);
            flush_pending_plays();
            const std::vector<playlist_state> batched = playlists_now();
            if (batched == expected && the_pending_plays().empty())
                continue;
            ++mismatches;
            std::ostringstream text;
            text << "seed " << seed << " case " << n << ": manage " << s.manage << " remove " << s.remove << " add "
                 << s.add << " target \"" << target << "\"; plays";
            for (const auto& [id, at] : plays)
                text << ' ' << id << '@' << at;
            for (std::size_t i = 0; i < before.size(); ++i)
                text << "\n  before " << before[i] << "\n  one by one " << expected[i] << "\n  batched "
                     << batched.at(i);
            text << "\n  left queued: " << the_pending_plays().count();
            ADD_FAILURE() << text.str();
            the_pending_plays().clear();
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << cases << " cases";
}

// The shape of a batched flush: one lookup, one walk, one removal and one append, however many
// plays wait.
TEST_F(flush_world, walks_removes_and_appends_once)
{
    set_switches({true, true, true}, "recent");
    set_playlists({{"Recent", {{"x", false}, {"a", true}, {"y", false}, {"b", false}, {"a", false}}}});
    queue_all({{"b", 3}, {"a", 1}, {"c", 2}, {"a", 4}, {"b", 0}});
    host.faults().clear_log();
    flush_pending_plays();
    const auto& log = host.faults().log();
    const auto calls = [&](const char* name) { return std::count(log.begin(), log.end(), name); };
    EXPECT_EQ(calls("service_lookup"), 1);
    EXPECT_EQ(calls("playlist_manager::playlist_enum_items"), 1);
    EXPECT_EQ(calls("playlist_manager::playlist_remove_items"), 1);
    EXPECT_EQ(calls("playlist_manager::playlist_insert_items"), 1);
    EXPECT_EQ(playlists_now()[0].items,
        (std::vector<std::pair<std::string, bool>>{
            {"x", false}, {"y", false}, {"c", false}, {"b", false}, {"a", false}}));
}

// The host's playlists behind a service that, asked to remove several items, removes only the
// first of them; a removal of one item it makes as asked.
class partial_removals final : public counted_service<playlist_manager> {
public:
    explicit partial_removals(playlist_manager& host) : m_host(host) {}

    std::uint32_t get_playlist_count() override { return m_host.get_playlist_count(); }
    bool playlist_get_name(std::uint32_t playlist, pfc::string_base& out) override
    {
        return m_host.playlist_get_name(playlist, out);
    }
    std::uint32_t playlist_get_item_count(std::uint32_t playlist) override
    {
        return m_host.playlist_get_item_count(playlist);
    }
    void playlist_enum_items(std::uint32_t playlist, enum_items_callback& visitor, const pfc::bit_array& mask) override
    {
        m_host.playlist_enum_items(playlist, visitor, mask);
    }
    bool playlist_remove_items(std::uint32_t playlist, const pfc::bit_array& mask) override
    {
        const std::uint32_t count = m_host.playlist_get_item_count(playlist);
        for (std::uint32_t position = 0; position < count; ++position) {
            if (mask.get(position))
                return m_host.playlist_remove_items(playlist, bit_array_one(position));
        }
        return false;
    }
    std::uint32_t playlist_insert_items(std::uint32_t playlist, std::uint32_t base, const metadb_handle_list& items,
        const pfc::bit_array& selection) override
    {
        return m_host.playlist_insert_items(playlist, base, items, selection);
    }

private:
    playlist_manager& m_host;
};

// A flush into a playlist that takes only part of a removal: whether the queued tracks stood in
// it before (the removal comes first) or a track was played more than once (the removal of its
// earlier plays comes after the append), no play is lost and each track ends once, where
// pushing each play in turn leaves it.
TEST_F(flush_world, a_playlist_that_takes_part_of_a_removal_gets_each_track_once)
{
    struct partial_case {
        const char* name;
        std::vector<std::pair<std::string, bool>> before;
        play_list plays;
    };
    const partial_case cases[] = {
        {"queued tracks in the playlist", {{"x", false}, {"a", false}, {"y", false}, {"b", true}, {"a", false}},
            {{"b", 3}, {"a", 1}, {"c", 2}}},
        {"repeated tracks, none in the playlist", {{"x", false}}, {{"a", 1}, {"b", 2}, {"a", 3}, {"b", 4}}},
        {"repeated tracks, one in the playlist", {{"a", false}, {"x", false}},
            {{"b", 2}, {"a", 1}, {"b", 4}, {"a", 3}}},
    };
    fault_injector own_faults;
    service_registry partial_host(own_faults);
    partial_removals playlists(host.playlists());
    partial_host.add(playlist_manager::class_guid, &playlists);
    set_switches({true, true, true}, "recent");
    for (const partial_case& c : cases) {
        const std::vector<playlist_state> expected = reference_result({{"Recent", c.before}}, c.plays);
        set_playlists({{"Recent", c.before}});
        queue_all(c.plays);
        set_service_access(&partial_host);
        flush_pending_plays();
        set_service_access(&host.registry());
        EXPECT_EQ(playlists_now(), expected) << c.name;
        EXPECT_TRUE(the_pending_plays().empty()) << c.name;
        EXPECT_EQ(playlists.references(), 0) << c.name;
    }
}

struct fault_case {
    const char* name;
    switches on;
    std::vector<playlist_state> before;
    play_list plays;
};

const fault_case fault_cases[] = {
    {"queued tracks stand in the playlist", {true, true, true},
        {{"Recent", {{"x", false}, {"a", true}, {"y", false}, {"b", true}, {"z", false}}}},
        {{"b", 3}, {"a", 1}, {"c", 2}, {"a", 4}}},
    {"a track repeats, none stands there", {true, true, true}, {{"Recent", {{"x", true}, {"y", false}}}},
        {{"a", 1}, {"b", 2}, {"a", 3}, {"a", 0}}},
    {"adding only", {true, false, true}, {{"Recent", {{"a", true}}}}, {{"a", 2}, {"b", 1}, {"a", 3}}},
    {"removing only", {true, true, false}, {{"Recent", {{"a", false}, {"x", true}, {"b", false}}}},
        {{"a", 1}, {"b", 2}}},
    {"a playlist that refuses removals", {true, true, true}, {{"Recent", {{"a", true}, {"x", false}}, true}},
        {{"a", 1}, {"b", 2}, {"a", 3}}},
    {"no playlist bears the name", {true, true, true}, {{"Other", {{"a", false}}}}, {{"a", 1}}},
};

// Every host call of a flush fails in turn, in each kind. The error reaches the caller; a play
// has left the queue only if its track is in the playlist (or the flush writes nothing); no
// reference is kept beyond the queue's; and the next flush, without a fault, ends where one
// flush without a fault would.
TEST_F(flush_world, a_failure_at_any_host_call_loses_no_play)
{
    using kind = fault_injector::fault;
    for (const fault_case& c : fault_cases) {
        set_switches(c.on, "recent");
        const std::vector<playlist_state> expected = reference_result(c.before, c.plays);
        for (const kind k : {kind::bad_alloc, kind::service_not_found, kind::service_duplicated}) {
            for (std::uint64_t n = 1;; ++n) {
                const std::string where = std::string(c.name) + ", call " + std::to_string(n) + " fails in kind "
                    + std::to_string(static_cast<int>(k));
                set_playlists(c.before);
                queue_all(c.plays);
                host.faults().fail_call(n, k);
                bool threw = false;
                try {
                    flush_pending_plays();
                } catch (const exception_service_not_found&) {
                    threw = k == kind::service_not_found;
                } catch (const exception_service_duplicated&) {
                    threw = k == kind::service_duplicated;
                } catch (const std::bad_alloc&) {
                    threw = k == kind::bad_alloc;
                }
                if (!host.faults().fired()) {
                    host.faults().clear();
                    EXPECT_FALSE(threw) << where;
                    EXPECT_EQ(playlists_now(), expected) << where;
                    break;
                }
                EXPECT_TRUE(threw) << where << ": the error of that kind did not reach the caller";
                EXPECT_EQ(host.component_references(), the_pending_plays().count()) << where;

                std::map<std::string, int> left;
                for (const auto& [id, at] : c.plays)
                    ++left[id];
                for (const auto& [id, at] : queued_now())
                    --left[id];
                const auto items = playlists_now()[0].items;
                const auto in_target = [&](const std::string& id) {
                    return std::any_of(items.begin(), items.end(), [&](const auto& item) { return item.first == id; });
                };
                if (c.on.add && c.before[0].name == "Recent") {
                    for (const auto& [id, gone] : left)
                        EXPECT_TRUE(gone == 0 || in_target(id)) << where << ": a play of " << id << " was lost";
                } else {
                    EXPECT_EQ(queued_now().size(), c.plays.size()) << where << ": a play left before the end";
                }

                flush_pending_plays();
                EXPECT_EQ(playlists_now(), expected) << where << ": the next flush";
                EXPECT_TRUE(the_pending_plays().empty()) << where;
            }
        }
    }
}

// The two states between the removal and the append, shown directly.
TEST_F(flush_world, plays_wait_until_they_are_appended)
{
    set_switches({true, true, true}, "Recent");
    // Sets the world up, finds the place of `call` in a flush without a fault, sets the world up
    // again and makes that call fail.
    const auto fail_the = [&](const char* call, const std::vector<playlist_state>& before, const play_list& plays,
                              fault_injector::fault kind) {
        set_playlists(before);
        queue_all(plays);
        host.faults().clear_log();
        flush_pending_plays();
        const auto& log = host.faults().log();
        const auto at = std::find(log.begin(), log.end(), call);
        ASSERT_NE(at, log.end()) << call;
        const auto position = static_cast<std::uint64_t>(at - log.begin()) + 1;
        set_playlists(before);
        queue_all(plays);
        host.faults().fail_call(position, kind);
    };

    // The old items went, the append failed: every play still waits.
    fail_the("playlist_manager::playlist_insert_items", {{"Recent", {{"x", false}, {"a", true}, {"b", false}}}},
        {{"b", 2}, {"a", 1}}, fault_injector::fault::bad_alloc);
    EXPECT_THROW(flush_pending_plays(), std::bad_alloc);
    EXPECT_EQ(playlists_now()[0].items, (std::vector<std::pair<std::string, bool>>{{"x", false}}));
    EXPECT_EQ(queued_now(), (play_list{{"a", 1}, {"b", 2}}));
    flush_pending_plays();
    EXPECT_EQ(playlists_now()[0].items,
        (std::vector<std::pair<std::string, bool>>{{"x", false}, {"a", false}, {"b", false}}));

    // Every play was appended, the removal of a repeated track's earlier plays failed: those
    // plays wait, and the next flush leaves the track once.
    fail_the("playlist_manager::playlist_remove_items", {{"Recent", {{"x", false}}}}, {{"a", 1}, {"b", 2}, {"a", 3}},
        fault_injector::fault::service_not_found);
    EXPECT_THROW(flush_pending_plays(), exception_service_not_found);
    EXPECT_EQ(items(0), (std::vector<std::string>{"x", "a", "b", "a"}));
    EXPECT_EQ(queued_now(), (play_list{{"a", 1}}));
    EXPECT_EQ(host.component_references(), 1);
    flush_pending_plays();
    EXPECT_EQ(items(0), (std::vector<std::string>{"x", "b", "a"}));
}

class pending_plays_test : public component_fixture {
protected:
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
    constexpr std::uint64_t top_bit = std::uint64_t{1} << 63;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct flush_case {
        const char* name;
        std::vector<std::pair<std::string, std::uint64_t>> queued;
        std::vector<std::string> pushed;
    };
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
        host.playlists().at(target).items.clear();
        for (const auto& [id, at] : c.queued)
            queue(id, at);
        EXPECT_EQ(the_pending_plays().count(), c.queued.size()) << c.name;
        flush_pending_plays();
        EXPECT_EQ(recent(), c.pushed) << c.name;
        EXPECT_EQ(the_pending_plays().count(), 0u) << c.name;
    }
}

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
    host.faults().clear_log();
    flush_pending_plays();
    EXPECT_TRUE(host.faults().log().empty());
}

TEST_F(pending_plays_test, flush_with_managing_off_still_empties_the_queue)
{
    manage_enabled = false;
    queue("a", 1);
    queue("b", 2);
    flush_pending_plays();
    EXPECT_TRUE(recent().empty());
    EXPECT_EQ(the_pending_plays().count(), 0u);
}

// Large queues, with many ties, against the standard library's stable sort: in time order
// already, reversed, and shuffled with few distinct times.
TEST_F(pending_plays_test, sort_of_a_large_queue_is_stable)
{
    const char* const ids[] = {"a", "b", "c", "d"};
    std::mt19937 random(12345);
    for (const int shape : {0, 1, 2}) {
        for (const std::uint32_t size : {2u, 3u, 17u, 1000u, 4099u}) {
            std::vector<std::pair<std::uint64_t, std::string>> appended;
            for (std::uint32_t i = 0; i < size; ++i) {
                const std::uint64_t key = shape == 0 ? i / 3 : shape == 1 ? size - i / 3 : random() % 50;
                appended.emplace_back(key, ids[random() % 4]);
                queue(appended.back().second, key);
            }
            the_pending_plays().sort_by_played_at();
            std::stable_sort(
                appended.begin(), appended.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
            std::vector<std::pair<std::uint64_t, std::string>> sorted;
            the_pending_plays().for_each([&](const pending_play& p) {
                sorted.emplace_back(p.played_at, static_cast<const player_track*>(p.track.get())->id());
            });
            EXPECT_EQ(sorted, appended) << "shape " << shape << ", " << size << " entries";
            // The tail too: an entry appended after the sort comes last.
            queue("d", std::numeric_limits<std::uint64_t>::max());
            std::uint32_t seen = 0;
            std::uint64_t last = 0;
            the_pending_plays().for_each([&](const pending_play& p) {
                ++seen;
                last = p.played_at;
            });
            EXPECT_EQ(seen, size + 1);
            EXPECT_EQ(last, std::numeric_limits<std::uint64_t>::max());
            the_pending_plays().clear();
        }
    }
}

} // namespace
