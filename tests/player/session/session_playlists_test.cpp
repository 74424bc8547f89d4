// Playlists, among them several of one name.
#include "session_fixture.h"

namespace {

using namespace session_tests;

// Builds playlists that share names and checks which one a command reaches. A plain name means the
// first playlist so called, and a number in brackets means the position, counted from 0. Positions
// close up after a delete, so a script must work out its indexes again. The last test reads two
// such playlists back after a restart and in a new run.
TEST_F(session_cases, playlists_that_share_a_name)
{
    const std::string tracks = "track a length=1\ntrack b length=1\ntrack c length=1\n";
    // "[02]" is index 2 as well, so that playlist gets c twice. After the rename all three are
    // called A, and deleting A removes index 0, which leaves b first and the c list at [1]. A
    // target set by index is stored as the name Y, not as a position.
    check({
        {"new always makes one; a name is the first of that name, [N] the one at index N", std::nullopt,
            tracks
                + "playlist new A\n"
                  "playlist new B\n"
                  "playlist new A\n"
                  "playlist add A a\n"
                  "playlist add [1] b\n"
                  "playlist add [2] c\n"
                  "playlist add [02] c\n"
                  "show A\n"
                  "echo --\n"
                  "show [2]\n"
                  "echo -- renamed to a name in use\n"
                  "playlist rename [1] A\n"
                  "show A\n"
                  "echo -- the first A deleted\n"
                  "playlist delete A\n"
                  "show A\n"
                  "echo -- the last deleted by its index\n"
                  "playlist delete [1]\n"
                  "show A\n"
                  "show [1]\n",
            "0\ta\n--\n0\tc\n1\tc\n-- renamed to a name in use\n0\ta\n-- the first A deleted\n0\tb\n"
            "-- the last deleted by its index\n0\tb\n",
            "23: show: no playlist at index \"[1]\"\n", 1},
        {"set target takes the name of the playlist at an index", std::nullopt,
            "playlist new X\nplaylist new Y\nset target [1]\nsettings\nset target [2]\n",
            "manage_enabled=false\ntarget_playlist=Y\nadd_played=false\nremove_played=false\nipod_scrobble=false\n",
            "5: set: no playlist at index \"[2]\"\n", 1},
        {"the history goes to the first playlist of the target's name", managing_recent,
            library
                + "playlist new Recent\n"
                  "playlist add [1] b\n"
                  "play a\n"
                  "wait 170\n"
                  "play b\n"
                  "show [0]\n"
                  "echo --\n"
                  "show [1]\n",
            "0\ta\n--\n0\tb\n", "", 0},
    });
}

TEST_F(session_cases, playlists_lists_each_with_its_index_name_and_size)
{
    // "Night [1]" is an ordinary name, since its brackets do not enclose the whole word. Deleting
    // [0] moves the other two down by one.
    check({
        {"none yet", std::nullopt, "playlists\n", "", "", 0},
        {"in the host's order, names repeated, an item repeated", std::nullopt,
            "track a length=1\nplaylist new A\nplaylist new \"Night [1]\"\nplaylist new A\nplaylist add [2] a a\n"
            "playlist add A a\nplaylists\nplaylist delete [0]\nplaylists\n",
            "0\tA\t1\n1\tNight [1]\t0\n2\tA\t2\n0\tNight [1]\t0\n1\tA\t2\n", "", 0},
        {"no arguments", std::nullopt, "playlists A\n", "", "1: playlists: usage: playlists\n", 1},
    });
}

TEST_F(session_test, same_named_playlists_stay_apart_across_a_restart_and_a_new_run)
{
    // Both runs use the same readings, so their outputs can be compared directly.
    const std::string both = "show [0]\necho --\nshow [1]\n";
    // The two lists differ in content and length, so a swap or a merge on loading would show.
    const outcome first = run("track a length=1\ntrack b length=1\n"
                              "playlist new P\nplaylist new P\nplaylist add [0] a\nplaylist add [1] b b\n"
                              "restart\n"
        + both);
    EXPECT_EQ(first.out, "0\ta\n--\n0\tb\n1\tb\n");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.status, 0);
    const outcome second = run(both);
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.status, 0);
}

} // namespace
