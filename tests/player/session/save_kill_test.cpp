// The built tunetrail-player killed with SIGKILL at each call that makes a step of its save, just
// before and just after the call, then started again on what the kill left. The kills come from
// kill_at_call, a library preloaded into the program, so the program run is the one that ships.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "player_child.h"
#include "scratch_folder.h"
#ifdef TUNETRAIL_KILL_TEST_IPOD
#include "sample_media.h"
#endif

namespace {

namespace fs = std::filesystem;

// Every entry in the folder, by name, with its bytes: the profile as it lies on the disk.
using folder_files = std::map<std::string, std::string>;

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

folder_files read_folder(const fs::path& folder)
{
    folder_files files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = read_file(entry.path());
    return files;
}

void write_folder(const fs::path& folder, const folder_files& files)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [name, bytes] : files)
        std::ofstream(folder / name, std::ios::binary) << bytes;
}

struct player_run {
    int wait_status;
    std::string out;
    std::string err;

    bool exited_with(int status) const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == status; }
    bool killed(int signal = SIGKILL) const { return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal; }
};

// Runs the player on `profile` with `script`, the environment extended by `extra` ("NAME=VALUE").
player_run run_player(const fs::path& scratch, const fs::path& profile, const std::string& script,
    const std::vector<std::string>& extra = {})
{
    const fs::path script_path = scratch / "script.tt";
    std::ofstream(script_path, std::ios::binary) << script;
    const fs::path out_path = scratch / "stdout";
    const fs::path err_path = scratch / "stderr";

    std::vector<std::string> environment(extra);
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back(*variable);
    const pid_t child = player_child::start(
        {TUNETRAIL_PLAYER_PATH, "--profile", profile.string(), script_path.string()},
        [&] {
            const auto attach = [](const fs::path& path, int flags, int target) {
                const int fd = open(path.c_str(), flags, 0644);
                return fd >= 0 && dup2(fd, target) >= 0;
            };
            return attach("/dev/null", O_RDONLY, 0) && attach(out_path, O_WRONLY | O_CREAT | O_TRUNC, 1)
                && attach(err_path, O_WRONLY | O_CREAT | O_TRUNC, 2);
        },
        environment);
    const int status = player_child::wait_status(child);
    return {status, read_file(out_path), read_file(err_path)};
}

// The iPod the sessions import from, in the working folder (the build tree); its Play Counts file
// changes between the old state and the new, so that devices.tsv does too. A build without
// libgpod has no import, and its devices.tsv stays empty.
#ifdef TUNETRAIL_KILL_TEST_IPOD
const std::string ipod_import = "device ipod \"" + (fs::current_path() / "save_kill_ipod").string() + "\"\n";
#else
const std::string ipod_import;
#endif

// The old state: two tracks, two playlists, the history kept in Mix, one iPod import whose
// play the quit writes.
const std::string seed_script = "track a artist=A title=One album=Y tracknumber=1 discnumber=1 length=100\n"
                                "track b artist=B title=Two length=200\n"
                                "playlist new Mix\n"
                                "playlist add Mix a b\n"
                                "playlist new Other\n"
                                "playlist add Other b\n"
                                "set manage on\n"
                                "set target Mix\n"
                                "set add on\n"
                                "set scrobble on\n"
    + ipod_import;

// One session that changes all four files: a track, a renamed playlist with an item more, two
// settings and a later play imported from the iPod.
const std::string change_script = ipod_import
    + "track c artist=C title=Three length=50\n"
      "playlist rename Mix Evening\n"
      "playlist add Evening c\n"
      "set target Evening\n"
      "set remove on\n";

// What a start sees, changing nothing: the playlists' names, their items and the settings.
const std::string look_script = "prefs open\nprefs show\nprefs close\nshow [0]\nshow [1]\nsettings\n";

// The quits write the iPod's play of track a, where there is an import: the second moves it.
#ifdef TUNETRAIL_KILL_TEST_IPOD
const std::string old_items = "0\ta\n1\tb\n2\ta\n";
const std::string new_items = "0\tb\n1\tc\n2\ta\n";
#else
const std::string old_items = "0\ta\n1\tb\n";
const std::string new_items = "0\ta\n1\tb\n2\tc\n";
#endif

const std::string old_view = "[x] Enable manage playlist by this component.\n"
                             "Target playlist: \"Mix\"\n"
                             "  > \"Mix\"\n"
                             "    \"Other\"\n"
                             "[x] Add played songs to target playlist.\n"
                             "[ ] Remove played songs from target playlist(before adding).\n"
                             "[x] Enable iPod Scrobble (requires foo_dop)\n"
                             "0 tracks scrobbled.\n"
    + old_items
    + "0\tb\n"
      "manage_enabled=true\ntarget_playlist=Mix\nadd_played=true\nremove_played=false\n"
      "ipod_scrobble=true\n";

const std::string new_view = "[x] Enable manage playlist by this component.\n"
                             "Target playlist: \"Evening\"\n"
                             "  > \"Evening\"\n"
                             "    \"Other\"\n"
                             "[x] Add played songs to target playlist.\n"
                             "[x] Remove played songs from target playlist(before adding).\n"
                             "[x] Enable iPod Scrobble (requires foo_dop)\n"
                             "0 tracks scrobbled.\n"
    + new_items
    + "0\tb\n"
      "manage_enabled=true\ntarget_playlist=Evening\nadd_played=true\nremove_played=true\n"
      "ipod_scrobble=true\n";

// The calls kill_at_call numbered in one run, one "N CALL PATH..." line each.
std::vector<std::string> logged_calls(const fs::path& log)
{
    std::vector<std::string> calls;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);)
        calls.push_back(line);
    return calls;
}

class save_kill_test : public ::testing::Test {
protected:
    fs::path profile() const { return folder.path() / "profile"; }
    fs::path log() const { return folder.path() / "calls.log"; }

    // Which whole profile a clean start on the folder finds, "old" or "new": what the player sees
    // and the four files it leaves, with nothing beside them. Anything else fails the test.
    std::string look(const std::string& where)
    {
        const player_run run = run_player(folder.path(), profile(), look_script);
        EXPECT_TRUE(run.exited_with(0)) << where << ": status " << run.wait_status << ": " << run.err;
        EXPECT_EQ(run.err, "") << where;
        const folder_files files = read_folder(profile());
        if (run.out == old_view && files == old_files)
            return "old";
        if (run.out == new_view && files == new_files)
            return "new";
        std::string left;
        for (const auto& [name, bytes] : files) {
            const auto same = [&](const folder_files& state) {
                const auto found = state.find(name);
                return found != state.end() && found->second == bytes;
            };
            left += "  " + name + ": " + (same(old_files) ? "old" : same(new_files) ? "new" : "neither") + '\n';
        }
        ADD_FAILURE() << where << ": neither the whole old nor the whole new profile. The player saw\n"
                      << run.out << "and left\n"
                      << left;
        return "mixed";
    }

    // The old and the new profile as clean runs leave them, and the calls of the changing run's
    // save; returns the number of the rename that commits it (0 when there is none).
    std::size_t record_both(std::vector<std::string>& calls)
    {
        // The old profile, as a clean run leaves it.
#ifdef TUNETRAIL_KILL_TEST_IPOD
        const fs::path ipod = fs::current_path() / "save_kill_ipod";
        fs::remove_all(ipod);
        sample_media::make_ipod(ipod, {{ "One", "A", "Y", 1, 1, 1, 1714550400 }});
#endif
        EXPECT_TRUE(run_player(folder.path(), profile(), seed_script).exited_with(0));
        old_files = read_folder(profile());
        EXPECT_EQ(old_files.size(), 4U) << "a clean exit leaves the four files and nothing else";
        EXPECT_EQ(look("the old profile"), "old");
#ifdef TUNETRAIL_KILL_TEST_IPOD
        sample_media::write_play_counts(ipod, {{ 2, 1714560000 }});
#endif

        // The new profile, and the numbers of the calls one changing run makes with the library in.
        EXPECT_TRUE(run_player(folder.path(), profile(), change_script, {preload, log_variable()}).exited_with(0));
        new_files = read_folder(profile());
        EXPECT_EQ(look("the new profile"), "new");
        for (const auto& [name, bytes] : old_files) {
#ifndef TUNETRAIL_KILL_TEST_IPOD
            if (name == "devices.tsv")
                continue;
#endif
            EXPECT_NE(new_files[name], bytes)
                << name << " is the same in the old and the new profile: its save goes untested";
        }
        calls = logged_calls(log());
        // Once the commit record is renamed into place, the save counts as done.
        const std::string commit_rename =
            "rename " + (profile() / "save.commit.tmp").string() + ' ' + (profile() / "save.commit").string();
        std::size_t commit = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i] == std::to_string(i + 1) + ' ' + commit_rename)
                commit = i + 1;
        }
        EXPECT_NE(commit, 0U) << "no rename of the commit record among the calls:\n" << read_file(log());
        return commit;
    }

    std::string log_variable() const
    {
        return "TUNETRAIL_TEST_CALL_LOG=" + log().string();
    }
    const std::string preload = "LD_PRELOAD=" TUNETRAIL_KILL_LIBRARY_PATH;

    scratch_folder folder;
    folder_files old_files;
    folder_files new_files;
};

TEST_F(save_kill_test, a_save_killed_before_or_after_any_of_its_calls_leaves_the_whole_old_or_new_profile)
{
    std::vector<std::string> calls;
    const std::size_t commit = record_both(calls);
    ASSERT_FALSE(HasFailure());
    const std::string log_variable = this->log_variable();

    // Every kill point is tried, so that a failure shows all the points that go wrong.
    for (std::size_t call = 1;; ++call) {
        for (const std::string side : {"before", "after"}) {
            const std::string where = side + " call " + std::to_string(call);
            write_folder(profile(), old_files);
            fs::remove(log());
            const player_run changing = run_player(folder.path(), profile(), change_script,
                {preload, log_variable, "TUNETRAIL_TEST_KILL_AT=" + std::to_string(call),
                    "TUNETRAIL_TEST_KILL_SIDE=" + side});
            if (!changing.killed()) {
                // Past the last call: the run that ends on its own ends the sweep.
                ASSERT_EQ(call, calls.size() + 1) << where << ": not killed; status " << changing.wait_status;
                ASSERT_TRUE(changing.exited_with(0)) << changing.err;
                EXPECT_EQ(read_folder(profile()), new_files);
                return;
            }
            const std::vector<std::string> made = logged_calls(log());
            ASSERT_EQ(made.size(), call) << where;
            ASSERT_EQ(made.back(), calls[call - 1]) << where << ": the run took another path than the clean one";
            const std::string found = look(where + " (" + made.back() + ")");
            if (commit != 0) {
                const bool saved = call > commit || (call == commit && side == "after");
                EXPECT_EQ(found, saved ? "new" : "old") << where << " (" + made.back() + ")";
            }
        }
    }
}

// A SIGTERM at any step of the save at the end: the save goes on to its end and the status says
// the signal came. A second one ends the player at once, and the folder is still whole.
TEST_F(save_kill_test, a_signal_during_the_save_lets_it_finish_and_a_second_ends_the_player_at_once)
{
    std::vector<std::string> calls;
    const std::size_t commit = record_both(calls);
    ASSERT_FALSE(HasFailure());
    for (std::size_t call = 1; call <= calls.size(); ++call) {
        for (const char* sigterms : {"1", "2"}) {
            const std::string where = std::string(sigterms) + " SIGTERM before call " + std::to_string(call);
            write_folder(profile(), old_files);
            const player_run changing = run_player(folder.path(), profile(), change_script,
                {preload, "TUNETRAIL_TEST_KILL_AT=" + std::to_string(call),
                    std::string("TUNETRAIL_TEST_KILL_SIGTERMS=") + sigterms});
            if (sigterms[0] == '1') {
                EXPECT_TRUE(changing.exited_with(128 + SIGTERM)) << where << ": status " << changing.wait_status;
                EXPECT_EQ(changing.err, "tunetrail-player: SIGTERM after the last line\n") << where;
                EXPECT_EQ(look(where), "new");
            } else {
                EXPECT_TRUE(changing.killed(SIGTERM)) << where << ": status " << changing.wait_status;
                EXPECT_EQ(look(where), call > commit ? "new" : "old");
            }
        }
    }
}

} // namespace
