// The profile across restarts and runs: a restart's failures, damage and repair, the lock, the
// stored configuration, a module that does not load.
#include "profile_records.h"
#include "session_fixture.h"

#include <cstdlib>
#include "profile/profile_lock.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

using namespace session_tests;

TEST_F(session_test, a_later_session_continues_where_the_last_stopped)
{
    store_config(managing_recent);
    const outcome first = run(library
        + "track \"q\" TITLE=\"Tab\there\" COMMENT=\"back\\\\slash\" length=243.6\n"
          "playlist new \"Two words\"\n"
          "playlist add \"Two words\" q a q\n"
          "play a\n"
          "wait 170\n"
          "play b\n"
          "show Recent\n");
    EXPECT_EQ(first.out, "0\ta\n");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.status, 0);

    // The library, both playlists and the settings came back; the tracker did not.
    const outcome second = run("show Recent\n"
                               "show \"Two words\"\n"
                               "settings\n"
                               "play q\n"
                               "wait 195\n"
                               "play d1\n"
                               "show Recent\n");
    EXPECT_EQ(second.out,
        "0\ta\n"
        "0\tq\n1\ta\n2\tq\n"
        "manage_enabled=true\ntarget_playlist=Recent\nadd_played=true\nremove_played=true\nipod_scrobble=true\n"
        "0\ta\n1\tq\n");
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(folder.read("profile/library.tsv").find("q\t243.6\tTITLE=Tab\\there\tCOMMENT=back\\\\slash\n")
            != std::string::npos,
        true)
        << folder.read("profile/library.tsv");
}

TEST_F(session_test, restart_keeps_the_profile_and_starts_a_new_tracker)
{
    store_config(managing_recent);
    const outcome result = run(library
        + "playlist add Recent d2\n"
          "play a\n"
          "wait 100\n"
          "restart\n"
          "settings\n"
          "show Recent\n"
          "echo -- the playing track went with the old module\n"
          "wait 70\n"
          "play b\n"
          "show Recent\n"
          "echo -- and the new one counts from here\n"
          "wait 170\n"
          "play a\n"
          "show Recent\n");
    EXPECT_EQ(result.out,
        "manage_enabled=true\ntarget_playlist=Recent\nadd_played=true\nremove_played=true\nipod_scrobble=true\n"
        "0\td2\n"
        "-- the playing track went with the old module\n"
        "0\td2\n"
        "-- and the new one counts from here\n"
        "0\td2\n1\tb\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    // The restart saved the profile as a new start-up finds it.
    EXPECT_NE(folder.read("profile/library.tsv").find("d2\t100\t"), std::string::npos);
}

TEST_F(session_test, a_restart_whose_quit_fails_keeps_the_module_and_the_settings)
{
    // With nothing queued, quit's first host call looks up the tracker's registry.
    const outcome first = run("playlist new Recent\n"
                              "set manage on\n"
                              "set target Recent\n"
                              "fault 1 missing\n"
                              "restart\n"
                              "settings\n"
                              "set add on\n"
                              "components\n");
    EXPECT_EQ(first.err, "5: restart: quit: Service not found\n");
    EXPECT_EQ(first.out,
        "manage_enabled=true\ntarget_playlist=Recent\nadd_played=false\nremove_played=false\nipod_scrobble=false\n"
            + module_file() + "\tTunetrail.\t0.1.1\tAdd played songs to target playlist and manage it\n");
    EXPECT_EQ(first.status, 1);

    // The module stayed loaded and its quit at the end succeeded: all of it was saved.
    const outcome second = run("settings\n");
    EXPECT_EQ(second.out,
        "manage_enabled=true\ntarget_playlist=Recent\nadd_played=true\nremove_played=false\nipod_scrobble=false\n");
    EXPECT_EQ(second.err, "");
}

TEST_F(session_test, a_restart_whose_quit_fails_keeps_the_library_whole)
{
    // The module stays loaded with its host: the tracks must keep their tags for it to match
    // device plays against, and for the profile saved at the end.
    const outcome first = run(library + "set scrobble on\nfault 1 missing\nrestart\ndevice a@5 b@6\npending\n");
    EXPECT_EQ(first.err, "8: restart: quit: Service not found\n");
    EXPECT_EQ(first.out, "2\n");
    EXPECT_NE(folder.read("profile/library.tsv").find("a\t200\tTITLE=A\tARTIST=X\tALBUM=Y"), std::string::npos)
        << folder.read("profile/library.tsv");
}

// A restart whose new start fails leaves no module for the lines after it: the script stops
// there, as at a read error, and what the session did before is in the profile.
TEST_F(session_test, a_restart_whose_new_start_fails_stops_the_script_with_the_profile_saved)
{
    store_config(managing_recent);
    // Quit makes two host calls with nothing queued; the third is the new init's lookup.
    const outcome first = run("playlist new Kept\ntrack a length=1\nplaylist add Kept a\n"
                              "fault 3 duplicate\nrestart\necho not reached\n");
    const std::string module_failure = "5: restart: " + module_path() + ": init: Service duplicated\n";
    EXPECT_EQ(first.err,
        module_failure + "tunetrail-player: the module did not start again at line 5; the script stops there\n");
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.status, 1);
    const outcome second = run("settings\nshow Kept\n");
    EXPECT_EQ(second.out,
        "manage_enabled=true\ntarget_playlist=Recent\nadd_played=true\nremove_played=true\nipod_scrobble=true\n"
        "0\ta\n");
    EXPECT_EQ(second.err, "");

#ifndef _WIN32
    // A restart that could not save either reports both, and the end of the session tries the
    // save again: a folder in place of the new playlists file makes every save fail.
    const auto before = snapshot();
    std::filesystem::create_directories(profile_folder() / "playlists.tsv.tmp" / "in-the-way");
    const outcome unsaved = run("playlist new Lost\nfault 3 duplicate\nrestart\n");
    EXPECT_EQ(unsaved.err.find("3: restart: " + module_path() + ": init: Service duplicated; saving the profile: "), 0u)
        << unsaved.err;
    EXPECT_NE(unsaved.err.find("\ntunetrail-player: the module did not start again at line 3; the script stops there\n"
                               "tunetrail-player: saving the profile: "),
        std::string::npos)
        << unsaved.err;
    EXPECT_EQ(unsaved.status, 1);
    std::filesystem::remove_all(profile_folder() / "playlists.tsv.tmp");
    EXPECT_EQ(snapshot(), before);
#endif
}

// A restart's quit that fails in the flush of a queued device play changes nothing: the play
// stays queued and the tracker registered, so the session goes on recording.
TEST_F(session_test, a_restart_whose_flush_fails_keeps_the_play_queued_and_the_tracker_recording)
{
    store_config(managing_recent);
    const outcome first = run(library
        + "device d1@5\n"
          "fault 1 missing\n"
          "restart\n"
          "pending\n"
          "play a\nwait 170\nplay b\nwait 170\nplay d2\nwait 170\nstop end\n");
    EXPECT_EQ(first.err, "8: restart: quit: Service not found\n");
    EXPECT_EQ(first.out, "1\n");
    EXPECT_EQ(first.status, 1);
    const outcome second = run("show Recent\npending\n");
    EXPECT_EQ(second.out, "0\td1\n1\ta\n2\tb\n3\td2\n0\n");
    EXPECT_EQ(second.err, "");
}

const std::string damaged_library = "a\t200\tTITLE=A\nbroken line\nb\t100\tTITLE=B\n";
const std::string damaged_playlists = "P\t-a\t-b\t-broken\t*x\t+a\n";
const std::string damage_report = "library.tsv:2: no length\n"
                                  "playlists.tsv:1: unknown track \"broken\" (and 1 more on this line)\n";

TEST_F(session_test, a_damaged_profile_is_refused_and_left_as_it_is)
{
    std::filesystem::create_directories(profile_folder());
    profile_records::forget_marks(folder.path() / "profile");
    folder.write("profile/library.tsv", damaged_library);
    folder.write("profile/playlists.tsv", damaged_playlists);
    folder.write("profile/library.tsv.tmp", "a leftover of an interrupted save");
    store_config(managing_recent);
    const auto before = snapshot();
    const outcome result = run("echo never\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
        damage_report + "tunetrail-player: " + path_to_utf8(profile_folder())
            + ": the profile could not be read completely and was left as it is; run with --repair to keep what can be "
              "read\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(session_test, repair_keeps_what_can_be_read_and_the_damaged_files_beside_it)
{
    std::filesystem::create_directories(profile_folder());
    store_config(managing_recent);
    damaged = profile::damage_policy::repair;
    const auto kept = [](const std::string& name) {
        return "tunetrail-player: the damaged " + name.substr(0, name.find(".damaged")) + " is kept as " + name + "\n";
    };
    // Each repair keeps copies of its own; none overwrites an earlier one.
    for (const char* number : {"1", "2"}) {
        profile_records::forget_marks(folder.path() / "profile");
        folder.write("profile/library.tsv", damaged_library);
        folder.write("profile/playlists.tsv", damaged_playlists);
        const outcome result = run("show P\n");
        EXPECT_EQ(result.out, "0\ta\n1\tb\n2\ta\n");
        EXPECT_EQ(result.err,
            damage_report + kept("library.tsv.damaged-" + std::string(number))
                + kept("playlists.tsv.damaged-" + std::string(number)));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(profile_records::of(folder.read("profile/library.tsv")), "a\t200\tTITLE=A\nb\t100\tTITLE=B\n");
        EXPECT_EQ(profile_records::of(folder.read("profile/playlists.tsv")), "P\t-a\t-b\t+a\n");
        EXPECT_EQ(folder.read("profile/config.bin"), std::string(managing_recent.begin(), managing_recent.end()));
    }
    for (const char* copy : {"library.tsv.damaged-1", "library.tsv.damaged-2"})
        EXPECT_EQ(folder.read("profile/" + std::string(copy)), damaged_library) << copy;
    for (const char* copy : {"playlists.tsv.damaged-1", "playlists.tsv.damaged-2"})
        EXPECT_EQ(folder.read("profile/" + std::string(copy)), damaged_playlists) << copy;

    // The repaired profile reads whole: the next run needs no repair.
    damaged = profile::damage_policy::refuse;
    const outcome next = run("show P\n");
    EXPECT_EQ(next.out, "0\ta\n1\tb\n2\ta\n");
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(next.status, 0);
}

TEST_F(session_test, a_profile_in_use_is_refused_at_once_and_left_as_it_is)
{
    EXPECT_EQ(run(library + "playlist add Recent a\n").status, 0);
    const auto before = snapshot();
    EXPECT_EQ(before.count(profile_lock::lock_file), 0u);
    {
        const profile_lock other_player(profile_folder());
        const outcome result = run("playlist add Recent b\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
            "tunetrail-player: " + path_to_utf8(profile_folder()) + ": the profile is in use by another player\n");
        EXPECT_EQ(result.status, 1);
        auto during = snapshot();
        EXPECT_EQ(during.erase(profile_lock::lock_file), 1u);
        EXPECT_EQ(during, before);
    }
    // Released with its holder, and taken by the next player.
    const outcome after = run("show Recent\n");
    EXPECT_EQ(after.out, "0\ta\n");
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(snapshot(), before);
}

#ifndef _WIN32
// The lock holds between processes too: the built program is refused while this one holds it.
// (On Windows the in-process test above already takes a second handle, which LockFileEx refuses
// as it would another process.)
TEST_F(session_test, the_program_is_refused_a_profile_that_another_process_holds)
{
    EXPECT_EQ(run(library).status, 0);
    const auto before = snapshot();
    folder.write("script.tt", "playlist new Other\n");
    const std::string command = "'" TUNETRAIL_PLAYER_PATH "' --profile '" + path_to_utf8(profile_folder()) + "' '"
        + path_to_utf8(folder.path() / "script.tt") + "' >'" + path_to_utf8(folder.path() / "out") + "' 2>'"
        + path_to_utf8(folder.path() / "err") + "'";
    {
        const profile_lock holder(profile_folder());
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(folder.read("out"), "");
        EXPECT_EQ(folder.read("err"),
            "tunetrail-player: " + path_to_utf8(profile_folder()) + ": the profile is in use by another player\n");
        auto during = snapshot();
        during.erase(profile_lock::lock_file);
        EXPECT_EQ(during, before);
    }
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << folder.read("err");
    EXPECT_NE(folder.read("profile/playlists.tsv").find("Other\n"), std::string::npos);
}
#endif

TEST_F(session_test, the_configuration_file_holds_what_the_client_wrote)
{
    const std::vector<std::uint8_t> stored = config_bytes::settings(true, "Recent", false, true, true);
    store_config(stored);
    EXPECT_EQ(run("echo nothing changes\n").status, 0);
    EXPECT_EQ(folder.read("profile/config.bin"), std::string(stored.begin(), stored.end()));

    // A fresh profile gets the five records with their defaults.
    std::filesystem::remove_all(profile_folder());
    EXPECT_EQ(run("").status, 0);
    const std::vector<std::uint8_t> defaults = config_bytes::settings(false, "", false, false, false);
    EXPECT_EQ(folder.read("profile/config.bin"), std::string(defaults.begin(), defaults.end()));
}

TEST_F(session_test, a_module_that_does_not_load_runs_nothing_and_saves_nothing)
{
    const std::string missing = path_to_utf8(folder.path() / "no-such-module.so");
    const outcome result = run("echo never\n", missing);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("tunetrail-player: " + missing + ": open: ", 0), 0u) << result.err;
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(std::filesystem::exists(profile_folder()));
}

} // namespace
