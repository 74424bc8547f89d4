/*
 * Checks what pushing a played track does to the host's playlists. A table of cases covers the
 * combinations of settings, target names and playlist contents, each run through one parameterised
 * test that sets up the playlists and settings, pushes once and compares every playlist. The
 * separate tests below it cover selection, refused removals, unreadable names and failing host
 * calls. They share a fixture that supplies the simulated host and the helpers for making tracks
 * and playlists.
 */
#include "capture/push_played_track.h"

#include <algorithm>

#include "component_fixture.h"

namespace {

// One push: the settings, the playlists as name and track ids, the id pushed, and the expected
// ids. `after` has one entry for each playlist in `before`, in the same order, because the test
// compares them by index.
struct push_case {
    const char* name;
    bool manage, remove, add;
    const char* target;
    std::vector<std::pair<std::string, std::vector<std::string>>> before;
    std::string pushed;
    std::vector<std::vector<std::string>> after;
};

// Removal takes out every occurrence before the track is appended once: a x a y a z becomes x y z
// a. With removal off, the append leaves a duplicate: a b becomes a b a. The accented names are
// split into pieces because the letter after the hex escape is itself a hex digit and would be
// read as part of it.
const push_case push_cases[] = {
    {"manage off touches nothing", false, true, true, "Recent", {{"Recent", {"a", "b"}}}, "a", {{"a", "b"}}},
    {"both switches off leave the target", true, false, false, "Recent", {{"Recent", {"a", "b"}}}, "a", {{"a", "b"}}},
    {"move to the end", true, true, true, "Recent", {{"Recent", {"a", "b", "c"}}}, "a", {{"b", "c", "a"}}},
    {"three occurrences collapse to one at the end", true, true, true, "Recent",
        {{"Recent", {"a", "x", "a", "y", "a", "z"}}}, "a", {{"x", "y", "z", "a"}}},
    {"remove only, absent track", true, true, false, "Recent", {{"Recent", {"b", "c"}}}, "a", {{"b", "c"}}},
    {"remove only, present track", true, true, false, "Recent", {{"Recent", {"a", "b", "a"}}}, "a", {{"b"}}},
    {"add only appends a duplicate", true, false, true, "Recent", {{"Recent", {"a", "b"}}}, "a", {{"a", "b", "a"}}},
    {"add into an empty playlist", true, true, true, "Recent", {{"Recent", {}}}, "a", {{"a"}}},
    {"name differs in ASCII case", true, true, true, "recent", {{"RECENT", {"b"}}}, "a", {{"b", "a"}}},
    {"name differs in accented case", true, true, true,
        "R\xC3\xA9"
        "cents",
        {{"R\xC3\x89"
          "CENTS",
            {"b"}}},
        "a", {{"b", "a"}}},
    {"first match wins", true, true, true, "recent", {{"Other", {"a"}}, {"Recent", {"a"}}, {"RECENT", {"a"}}}, "a",
        {{"a"}, {"a"}, {"a"}}},
    {"no playlist bears the name", true, true, true, "Gone", {{"Recent", {"a"}}}, "a", {{"a"}}},
    {"empty target matches an empty name", true, true, true, "", {{"Recent", {"a"}}, {"", {"a", "b"}}}, "a",
        {{"a"}, {"b", "a"}}},
    {"empty target, no empty name", true, true, true, "", {{"Recent", {"a", "b"}}}, "a", {{"a", "b"}}},
};

// GoogleTest finds this overload by the argument's type and shows the case's name in failure
// messages instead of the object's bytes.
void PrintTo(const push_case& c, std::ostream* out)
{
    *out << c.name;
}

class push_played_track_test : public component_fixture, public ::testing::WithParamInterface<push_case> {};

TEST_P(push_played_track_test, applies_the_settings)
{
    const push_case& c = GetParam();
    std::vector<std::uint32_t> lists;
    for (const auto& [name, ids] : c.before)
        lists.push_back(playlist(name, ids));
    // Use the track the playlists already hold, so that removal can match it; a case whose
    // playlists lack the track, such as "remove only, absent track", gets a new one. The playlists
    // must therefore be made first.
    player_track* pushed = host.library().find(c.pushed);
    if (!pushed)
        pushed = &track(c.pushed);
    manage_enabled = c.manage;
    remove_played = c.remove;
    add_played = c.add;
    target_playlist = c.target;
    // Cleared after the setup, so that the search for "service_lookup" below sees only what the
    // push did.
    host.faults().clear_log();

    push_played_track(metadb_handle_ptr(pushed));

    for (std::size_t i = 0; i < lists.size(); ++i)
        EXPECT_EQ(items(lists[i]), c.after[i]) << "playlist " << i;
    // Every item is checked, not just the appended one: nothing in this test selects an item, so a
    // selected one comes from the push.
    for (std::uint32_t list : lists) {
        for (const auto& item : host.playlists().at(list).items)
            EXPECT_FALSE(item.selected) << "an appended item was selected";
    }
    const auto& log = host.faults().log();
    const bool looked_up = std::find(log.begin(), log.end(), "service_lookup") != log.end();
    EXPECT_EQ(looked_up, c.manage) << "the playlist service is obtained exactly when managing is on";
}

// GoogleTest allows no spaces or punctuation in these names, so "move to the end" becomes
// "move_to_the_end". Case names must still differ after the replacement.
INSTANTIATE_TEST_SUITE_P(cases, push_played_track_test, ::testing::ValuesIn(push_cases), [](const auto& param_info) {
    std::string name = param_info.param.name;
    std::replace_if(
        name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    return name;
});

using push_played_track_failures = component_fixture;

TEST_F(push_played_track_failures, appended_item_is_unselected_even_when_others_are_selected)
{
    const std::uint32_t list = playlist("Recent", {"b", "c"});
    for (auto& item : host.playlists().at(list).items)
        item.selected = true;
    // No playlist here holds "a", so it has to be put into the library before the push looks it
    // up.
    track("a");
    enable_all("Recent");

    push_played_track(metadb_handle_ptr(host.library().find("a")));

    ASSERT_EQ(items(list), (std::vector<std::string>{"b", "c", "a"}));
    // The selection that was there before must survive: item 0 is the old "b", item 2 the appended
    // "a".
    EXPECT_TRUE(host.playlists().at(list).items[0].selected);
    EXPECT_FALSE(host.playlists().at(list).items[2].selected);
}

TEST_F(push_played_track_failures, removal_loop_ends_when_the_playlist_refuses_removals)
{
    const std::uint32_t list = playlist("Recent", {"a", "b"});
    // The track stays in the list however often its removal is asked for, so a loop that ran until
    // it had gone would never end. The append still happens, which gives a b a.
    host.playlists().at(list).refuses_removals = true;
    enable_all("Recent");

    push_played_track(metadb_handle_ptr(host.library().find("a")));

    EXPECT_EQ(items(list), (std::vector<std::string>{"a", "b", "a"}));
}

TEST_F(push_played_track_failures, unreadable_name_ends_the_search)
{
    const std::uint32_t hidden = playlist("Hidden", {"a"});
    const std::uint32_t list = playlist("Recent", {"a"});
    host.playlists().at(hidden).name_unreadable = true;
    enable_all("Recent");

    push_played_track(metadb_handle_ptr(host.library().find("a")));

    EXPECT_EQ(items(list), (std::vector<std::string>{"a"}));
}

TEST_F(push_played_track_failures, lookup_errors_pass_out_before_anything_changes)
{
    const std::uint32_t list = playlist("Recent", {"a", "b"});
    enable_all("Recent");
    const std::pair<fault_injector::fault, const char*> faults[] = {
        {fault_injector::fault::service_not_found, "Service not found"},
        {fault_injector::fault::service_duplicated, "Service duplicated"},
    };
    for (const auto& [fault, message] : faults) {
        // The first host call of the push is the service lookup, so failing call 1 hits it before
        // any playlist is touched. The list is thus unchanged after each round and can serve the
        // next one.
        host.faults().fail_call(1, fault);
        try {
            // Caught by hand rather than with EXPECT_THROW, so that the message can be compared as
            // well.
            push_played_track(metadb_handle_ptr(host.library().find("a")));
            ADD_FAILURE() << "no error for " << message;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), message);
        }
        EXPECT_EQ(items(list), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(host.component_references(), 0);
    }
}

TEST_F(push_played_track_failures, every_host_call_failing_releases_every_reference)
{
    const std::uint32_t list = playlist("Recent", {"a", "b", "a"});
    enable_all("Recent");
    // Count the calls of a clean push, then fail each one in turn on a fresh playlist.
    host.faults().fail_call(1000000, fault_injector::fault::bad_alloc);
    // Taken as a difference, so that calls counted before the push do not enter the total.
    const std::uint64_t before = host.faults().calls();
    push_played_track(metadb_handle_ptr(host.library().find("a")));
    const std::uint64_t calls = host.faults().calls() - before;
    // With a count of zero the loop below would pass without testing anything.
    ASSERT_GT(calls, 5u);

    for (std::uint64_t n = 1; n <= calls; ++n) {
        // The clean push has reordered the list, and a failed one may stop half-way. Refilling it
        // with a b a gives each round the same sequence of calls, so that n names the same call as
        // in the counted run.
        host.playlists().at(list).items.clear();
        for (const char* id : {"a", "b", "a"})
            host.playlists().at(list).items.push_back({host.library().find(id), false});
        host.faults().fail_call(n, fault_injector::fault::bad_alloc);
        // The error must reach the caller whichever call fails; a push that swallowed it would
        // fail here.
        EXPECT_THROW(push_played_track(metadb_handle_ptr(host.library().find("a"))), std::bad_alloc) << "call " << n;
        EXPECT_EQ(host.component_references(), 0) << "call " << n;
    }
}

} // namespace
