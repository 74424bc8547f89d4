// The preferences page as a user drives it, and its settings across a restart and a new run.
#include "session_fixture.h"

namespace {

using namespace session_tests;

// Runs scripts against the module's settings and its preferences page, then compares the output,
// error text and exit status. Settings change in two ways here: set acts at once, while prefs
// open, toggle and choose collect changes that reach the settings at prefs apply. The two exclude
// each other, since set is refused while the page is open. The last test carries applied settings
// through a restart and then into a second run on the same profile, so both must print this same
// text.
const std::string settings_all_on =
    "manage_enabled=true\ntarget_playlist=Recent\nadd_played=true\nremove_played=true\nipod_scrobble=true\n";

#ifndef _WIN32
// The window a user works exists only in the Windows build (prefs_window_under_wine tests it).
TEST_F(session_cases, prefs_window_needs_the_windows_build)
{
    check({
        {"prefs window", std::nullopt, "prefs window\nsettings\n",
            "manage_enabled=false\ntarget_playlist=\nadd_played=false\nremove_played=false\nipod_scrobble=false\n",
            "1: prefs: prefs window needs the Windows build, which shows the page in a window of its own\n", 1},
    });
}
#endif

TEST_F(session_cases, the_preferences_page_as_a_user_drives_it)
{
    // A second "set add off" must leave the switch off, where a plain toggle would turn it on
    // again. For pending, d1@10, d2@5 and d1@12 make 3; play b then flushes them by time, and the
    // repeated d1 is listed once, giving d2, d1, a. On the page the state reads 8 with nothing
    // unapplied and 9 with a change. The reset does not drop the earlier toggle and choice, for
    // the state stays 9 and apply stores both. After the refused lines the state is still 8.
    check({
        {"set moves each setting through the page", std::nullopt,
            library
                + "set target Recent\n"
                  "set manage on\n"
                  "set add on\n"
                  "set remove on\n"
                  "set scrobble on\n"
                  "settings\n"
                  "set add off\n"
                  "set add off\n"
                  "set scrobble off\n"
                  "settings\n",
            settings_all_on
                + "manage_enabled=true\ntarget_playlist=Recent\nadd_played=false\nremove_played=true\n"
                  "ipod_scrobble=false\n",
            "", 0},
        {"set target takes the exact name only", std::nullopt,
            library
                + "set target recent\n"
                  "settings\n",
            "manage_enabled=false\ntarget_playlist=\nadd_played=false\nremove_played=false\nipod_scrobble=false\n",
            "6: set: no playlist named \"recent\"\n", 1},
        {"pending counts what the device delivered until the next flush", managing_recent,
            library
                + "pending\n"
                  "play a\n"
                  "device d1@10 d2@5\n"
                  "pending\n"
                  "device d1@12\n"
                  "pending\n"
                  "wait 170\n"
                  "play b\n"
                  "pending\n"
                  "show Recent\n",
            "0\n2\n3\n0\n0\td2\n1\td1\n2\ta\n", "", 0},
        {"prefs: a change shows in the state until it is applied", std::nullopt,
            library
                + "prefs open\n"
                  "prefs state\n"
                  "prefs toggle 1007\n"
                  "prefs state\n"
                  "prefs choose Recent\n"
                  "prefs reset\n"
                  "prefs state\n"
                  "settings\n"
                  "prefs apply\n"
                  "prefs state\n"
                  "prefs close\n"
                  "settings\n",
            "8\n9\n9\n"
            "manage_enabled=false\ntarget_playlist=\nadd_played=false\nremove_played=false\nipod_scrobble=false\n"
            "8\n"
            "manage_enabled=true\ntarget_playlist=Recent\nadd_played=false\nremove_played=false\nipod_scrobble=false\n",
            "", 0},
        {"prefs: refused lines", std::nullopt,
            library
                + "prefs open\n"
                  "prefs open\n"
                  "prefs toggle 1005\n"
                  "prefs toggle x\n"
                  "prefs choose Nope\n"
                  "pending\n"
                  "set manage on\n"
                  "prefs state\n"
                  "prefs close\n"
                  "prefs close\n"
                  "settings\n",
            "8\nmanage_enabled=false\ntarget_playlist=\nadd_played=false\nremove_played=false\nipod_scrobble=false\n",
            "7: prefs: the preferences page is open already\n"
            "8: prefs: no check box 1005; the page has 1007, 1009, 1012 and 1001\n"
            "9: prefs: no check box \"x\"; the page has 1007, 1009, 1012 and 1001\n"
            "10: prefs: no entry \"Nope\" in the list\n"
            "11: pending: the preferences page is open; close it first with prefs close\n"
            "12: set: the preferences page is open; close it first with prefs close\n"
            "15: prefs: the preferences page is not open; open it with prefs open\n",
            1},
        {"a page left open is closed at the end, unapplied", std::nullopt, library + "prefs open\nprefs toggle 1007\n",
            "", "", 0},
    });
}

// The profile is new, so each toggle turns its setting from off to on; on a profile with stored
// settings the same script would turn some off.
TEST_F(session_test, settings_made_on_the_page_survive_a_restart_and_a_new_run)
{
    // Applied, and the page left open over the restart.
    const outcome first = run(library
        + "prefs open\nprefs choose Recent\nprefs toggle 1007\nprefs toggle 1009\nprefs toggle 1012\nprefs toggle "
          "1001\n"
          "prefs apply\nrestart\nsettings\nprefs state\n");
    EXPECT_EQ(first.out, settings_all_on);
    EXPECT_EQ(first.err, "15: prefs: the preferences page is not open; open it with prefs open\n")
        << "a restart closes the page, as a host closes its windows";
    // This script defines no tracks or playlists, so what it prints can come only from the profile
    // the first run saved.
    const outcome second = run("settings\n");
    EXPECT_EQ(second.out, settings_all_on);
    EXPECT_EQ(second.err, "");
}

} // namespace
