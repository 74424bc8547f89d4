// The built tunetrail-player killed with SIGKILL at each call that makes a step of its save, just
// before and just after the call, then started again on what the kill left. The kills come from
// kill_at_call, a library preloaded into the program, so the program run is the one that ships.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <chrono>
#include <map>
#include <set>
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
// With `ignored`, the player starts with that signal ignored, as under nohup.
player_run run_player(const fs::path& scratch, const fs::path& profile, const std::string& script,
    const std::vector<std::string>& extra = {}, int ignored = 0, const std::vector<std::string>& options = {})
{
    const fs::path script_path = scratch / "script.tt";
    std::ofstream(script_path, std::ios::binary) << script;
    const fs::path out_path = scratch / "stdout";
    const fs::path err_path = scratch / "stderr";

    std::vector<std::string> environment(extra);
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back(*variable);
    std::vector<std::string> args = {TUNETRAIL_PLAYER_PATH, "--profile", profile.string()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(script_path.string());
    const pid_t child = player_child::start(
        args,
        [&] {
            const auto attach = [](const fs::path& path, int flags, int target) {
                const int fd = open(path.c_str(), flags, 0644);
                return fd >= 0 && dup2(fd, target) >= 0;
            };
            if (ignored != 0)
                std::signal(ignored, SIG_IGN);
            return attach("/dev/null", O_RDONLY, 0) && attach(out_path, O_WRONLY | O_CREAT | O_TRUNC, 1)
                && attach(err_path, O_WRONLY | O_CREAT | O_TRUNC, 2);
        },
        environment);
    const int status = player_child::wait_status(child);
    return {status, read_file(out_path), read_file(err_path)};
}

// The old state: two tracks, two playlists, the history kept in Mix, one iPod import (the
// fixture's ipod_import comes last), whose play the quit writes.
const std::string seed_script = "track a artist=A title=One album=Y tracknumber=1 discnumber=1 length=100\n"
                                "track b artist=B title=Two length=200\n"
                                "playlist new Mix\n"
                                "playlist add Mix a b\n"
                                "playlist new Other\n"
                                "playlist add Other b\n"
                                "set manage on\n"
                                "set target Mix\n"
                                "set add on\n"
                                "set scrobble on\n";

// One session that changes all four files: a track, a renamed playlist with an item more, two
// settings and a later play imported from the iPod.
const std::string change_script = "track c artist=C title=Three length=50\n"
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

    // The iPod the sessions import from; its Play Counts file changes between the old state and
    // the new, so that devices.tsv does too. A build without libgpod has no import, and its
    // devices.tsv stays empty.
    fs::path ipod() const { return folder.path() / "ipod"; }
    std::string ipod_import() const
    {
#ifdef TUNETRAIL_KILL_TEST_IPOD
        return "device ipod \"" + ipod().string() + "\"\n";
#else
        return "";
#endif
    }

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
        // Not a structured binding: clang 14 cannot capture one in a lambda.
        for (const auto& file : files) {
            const auto same = [&](const folder_files& state) {
                const auto found = state.find(file.first);
                return found != state.end() && found->second == file.second;
            };
            left += "  " + file.first + ": " + (same(old_files) ? "old" : same(new_files) ? "new" : "neither") + '\n';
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
        sample_media::make_ipod(ipod(), {{ "One", "A", "Y", 1, 1, 1, 1714550400 }});
#endif
        EXPECT_TRUE(run_player(folder.path(), profile(), seed_script + ipod_import()).exited_with(0));
        old_files = read_folder(profile());
        EXPECT_EQ(old_files.size(), 5U) << "a clean exit leaves the four files and save.marks, and nothing else";
        EXPECT_EQ(look("the old profile"), "old");
#ifdef TUNETRAIL_KILL_TEST_IPOD
        sample_media::write_play_counts(ipod(), {{ 2, 1714560000 }});
#endif

        // The new profile, and the numbers of the calls one changing run makes with the library in.
        EXPECT_TRUE(run_player(folder.path(), profile(), ipod_import() + change_script, {preload, log_variable()})
                        .exited_with(0));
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
            const player_run changing = run_player(folder.path(), profile(), ipod_import() + change_script,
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

// Signals at any step of the save at the end: after one or two the save goes on to its end and
// the status says the signal came, the second noted on standard error; a third ends the player
// at once, saying so, and the folder is still whole.
TEST_F(save_kill_test, signals_during_the_save_let_it_finish_and_a_third_ends_the_player_at_once)
{
    std::vector<std::string> calls;
    const std::size_t commit = record_both(calls);
    ASSERT_FALSE(HasFailure());
    const std::string noted = "tunetrail-player: SIGTERM again: the save goes on; a third signal ends without saving\n";
    const std::string last_line = "tunetrail-player: SIGTERM after the last line\n";
    for (std::size_t call = 1; call <= calls.size(); ++call) {
        for (const char* sigterms : {"1", "2", "3"}) {
            const std::string where = std::string(sigterms) + " SIGTERM before call " + std::to_string(call);
            write_folder(profile(), old_files);
            const player_run changing = run_player(folder.path(), profile(), ipod_import() + change_script,
                {preload, "TUNETRAIL_TEST_KILL_AT=" + std::to_string(call),
                    std::string("TUNETRAIL_TEST_KILL_SIGTERMS=") + sigterms});
            if (sigterms[0] != '3') {
                EXPECT_TRUE(changing.exited_with(128 + SIGTERM)) << where << ": status " << changing.wait_status;
                EXPECT_EQ(changing.err, (sigterms[0] == '2' ? noted : "") + last_line) << where;
                EXPECT_EQ(look(where), "new");
            } else {
                EXPECT_TRUE(changing.killed(SIGTERM)) << where << ": status " << changing.wait_status;
                EXPECT_EQ(changing.err,
                    noted
                        + "tunetrail-player: SIGTERM, a third signal: ended at once during the save: the profile is "
                          "whole, either as "
                          "it was before or as saved, and the next start settles what the save left\n")
                    << where;
                EXPECT_EQ(look(where), call > commit ? "new" : "old");
            }
        }
    }
}

// Signals that come while a line runs, raised by the preloaded library at the first call of an
// export in the middle of the script: the line finishes, no further line runs, and the session
// is saved, a second signal noted; a third ends the player without saving. A signal the player
// was started to ignore stays ignored after the first.
TEST_F(save_kill_test, signals_during_a_line_stop_the_script_and_save_unless_there_are_three)
{
    std::vector<std::string> calls;
    record_both(calls);
    ASSERT_FALSE(HasFailure());
    const std::string exported = (folder.path() / "exported.m3u").string();
    const std::string script = ipod_import() + change_script + "export Evening \"" + exported + "\"\necho after\n";
    const std::size_t lines = static_cast<std::size_t>(std::count(script.begin(), script.end(), '\n'));
    const std::string stopped =
        "tunetrail-player: SIGTERM after line " + std::to_string(lines - 1) + "; the script stops there\n";
    const std::string noted = "tunetrail-player: SIGTERM again: the save goes on; a third signal ends without saving\n";
    const std::string noted_hangup =
        "tunetrail-player: SIGHUP again: the save goes on; a third signal ends without saving\n";
    const std::string unsaved = "tunetrail-player: SIGTERM, a third signal: ended at once without saving: what the "
                                "session did since it started (or since its last restart) is lost, and the profile "
                                "is as it was then\n";
    const std::string term = std::to_string(SIGTERM);
    const std::string hangup = std::to_string(SIGHUP);
    struct row {
        std::string signals;
        int ignored;
        std::string err;
        bool saved;
    };
    const row rows[] = {
        {term, 0, stopped, true},
        {term + "," + term, 0, noted + stopped, true},
        {term + "," + hangup, 0, noted_hangup + stopped, true},
        {term + "," + term + "," + term, 0, noted + unsaved, false},
        // nohup: the hangups that follow change nothing.
        {term + "," + hangup + "," + hangup + "," + hangup, SIGHUP, stopped, true},
    };
    for (const row& r : rows) {
        const std::string where = "signals " + r.signals + (r.ignored ? " with SIGHUP ignored" : "");
        write_folder(profile(), old_files);
        fs::remove(exported);
        // The first call that names the export's file: its staged copy's fsync.
        fs::remove(log());
        const player_run logged = run_player(folder.path(), profile(), script, {preload, log_variable()});
        ASSERT_TRUE(logged.exited_with(0)) << where << ": " << logged.err;
        std::size_t at = 0;
        for (const std::string& call : logged_calls(log())) {
            if (call.find(exported) != std::string::npos) {
                at = std::stoul(call);
                break;
            }
        }
        ASSERT_NE(at, 0u) << where;
        write_folder(profile(), old_files);
        const player_run run = run_player(folder.path(), profile(), script,
            {preload, "TUNETRAIL_TEST_KILL_AT=" + std::to_string(at), "TUNETRAIL_TEST_KILL_SIGNALS=" + r.signals},
            r.ignored);
        EXPECT_EQ(run.err, r.err) << where;
        EXPECT_EQ(run.out.find("after\n"), std::string::npos) << where << ": a line after the signal ran";
        if (r.saved)
            EXPECT_TRUE(run.exited_with(128 + SIGTERM)) << where << ": status " << run.wait_status;
        else
            EXPECT_TRUE(run.killed(SIGTERM)) << where << ": status " << run.wait_status;
        EXPECT_EQ(look(where), r.saved ? "new" : "old") << where;
    }
}

// Each fsync of the save failing in turn, as a failing disk makes it: the command fails with the
// file's or the folder's path and the error, and the profile is still whole, old or new. A
// folder that cannot be flushed at all (EINVAL) is no failure.
TEST_F(save_kill_test, a_failed_fsync_fails_the_save_with_its_message)
{
    std::vector<std::string> calls;
    const std::size_t commit = record_both(calls);
    ASSERT_FALSE(HasFailure());
    std::vector<std::string> fsyncs;
    // Each fsync's number among all the calls.
    std::vector<std::size_t> fsync_calls;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string& call = calls[i];
        if (call.find(" fsync ") != std::string::npos) {
            fsyncs.push_back(call.substr(call.find(" fsync ") + 7));
            fsync_calls.push_back(i + 1);
        }
    }
    ASSERT_FALSE(fsyncs.empty());
    bool folder_met = false;
    for (std::size_t n = 1; n <= fsyncs.size(); ++n) {
        const std::string& path = fsyncs[n - 1];
        const bool folder_flush = fs::is_directory(path);
        folder_met = folder_met || folder_flush;
        for (const int error : {EIO, EINVAL}) {
            const std::string where =
                "fsync " + std::to_string(n) + " (" + path + ") failing with errno " + std::to_string(error);
            write_folder(profile(), old_files);
            const player_run run = run_player(folder.path(), profile(), ipod_import() + change_script,
                {preload, "TUNETRAIL_TEST_FAIL_FSYNC=" + std::to_string(n),
                    "TUNETRAIL_TEST_FSYNC_ERRNO=" + std::to_string(error)});
            // Up to the commit record's rename a failed save leaves none of its files; after
            // it, they wait for the next start.
            if (fsync_calls[n - 1] < commit && !(folder_flush && error == EINVAL)) {
                for (const auto& [name, bytes] : read_folder(profile()))
                    EXPECT_FALSE(name.ends_with(".tmp")) << where << ": " << name << " left";
            }
            if (folder_flush && error == EINVAL) {
                EXPECT_TRUE(run.exited_with(0)) << where << ": " << run.err;
                EXPECT_EQ(run.err, "") << where;
                EXPECT_EQ(look(where), "new");
                continue;
            }
            EXPECT_TRUE(run.exited_with(1)) << where << ": status " << run.wait_status;
            const std::string step = folder_flush ? "flush the folder" : "flush";
            EXPECT_NE(run.err.find("tunetrail-player: saving the profile: "), std::string::npos) << where << run.err;
            EXPECT_NE(run.err.find(": " + step + ": " + std::strerror(error) + "\n"), std::string::npos)
                << where << ": " << run.err;
            const std::string found = look(where);
            EXPECT_TRUE(found == "old" || found == "new") << where;
        }
    }
    EXPECT_TRUE(folder_met) << "no fsync of the folder in the save";
}

// Each file's bytes and modification time, player.lock aside, set back an hour first so that a
// rewrite in the same second shows too.
std::map<std::string, std::pair<std::string, fs::file_time_type>> dated_files(const fs::path& folder)
{
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() != "player.lock")
            files[entry.path().filename().string()] = {read_file(entry.path()), fs::last_write_time(entry.path())};
    }
    return files;
}

void set_back(const fs::path& folder)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) - std::chrono::hours(1));
}

// A session writes the files of what it changed and no other (and save.marks, which names each
// file's save); one that changes nothing writes no
// file, takes no fsync, renames and removes nothing, and so succeeds on a full disk (every
// fsync failing with ENOSPC here).
TEST_F(save_kill_test, a_session_writes_only_the_files_of_what_it_changed)
{
    struct row {
        const char* what;
        std::string script;
        std::set<std::string> written;
    };
    const std::vector<row> rows = {
        {"the look commands", look_script, {}},
        {"a setting set as it was", "set add on\n", {}},
        {"a playlist made and deleted", "playlist new T\nplaylist delete T\n", {}},
        {"a setting", "set add off\n", {"config.bin", "save.marks"}},
        {"a playlist", "playlist new T\n", {"playlists.tsv", "save.marks"}},
        {"an item", "playlist add Other a\n", {"playlists.tsv", "save.marks"}},
        {"a track", "track z length=1\n", {"library.tsv", "save.marks"}},
    };
    ASSERT_TRUE(run_player(folder.path(), profile(), seed_script).exited_with(0));
    const folder_files seeded = read_folder(profile());
    for (const row& r : rows) {
        write_folder(profile(), seeded);
        set_back(profile());
        const auto before = dated_files(profile());
        fs::remove(log());
        const std::vector<std::string> environment = {preload, log_variable(), "TUNETRAIL_TEST_FAIL_FSYNC=1",
            "TUNETRAIL_TEST_FSYNC_ERRNO=" + std::to_string(ENOSPC)};
        const player_run run = run_player(folder.path(), profile(), r.script,
            r.written.empty() ? environment : std::vector<std::string>{preload, log_variable()});
        EXPECT_TRUE(run.exited_with(0)) << r.what << ": status " << run.wait_status << ": " << run.err;
        const auto after = dated_files(profile());
        std::set<std::string> written;
        for (const auto& [name, file] : after) {
            const auto old = before.find(name);
            if (old == before.end() || old->second != file)
                written.insert(name);
        }
        EXPECT_EQ(written, r.written) << r.what;
        if (r.written.empty()) {
            // Not a call of the save's kinds on a file of the profile, the lock's own aside.
            for (const std::string& call : logged_calls(log())) {
                EXPECT_TRUE(call.find(profile().string()) == std::string::npos
                    || call.find((profile() / "player.lock").string()) != std::string::npos)
                    << r.what << ": " << call;
            }
        }
    }
}

// A repair whose copy of the damaged file cannot be flushed to the disk stops the start, and
// leaves the folder as it found it: no part of the copy is left.
TEST_F(save_kill_test, a_repair_whose_copy_fails_leaves_nothing_of_its_own)
{
    std::vector<std::string> calls;
    record_both(calls);
    ASSERT_FALSE(HasFailure());
    folder_files damaged = old_files;
    damaged["config.bin"].pop_back();
    write_folder(profile(), damaged);
    const player_run run =
        run_player(folder.path(), profile(), look_script, {preload, "TUNETRAIL_TEST_FAIL_FSYNC=1"}, 0, {"--repair"});
    EXPECT_TRUE(run.exited_with(1)) << "status " << run.wait_status << ": " << run.err;
    EXPECT_NE(
        run.err.find("config.bin.damaged-1.tmp: flush: " + std::string(std::strerror(EIO)) + "\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(read_folder(profile()), damaged);
}

} // namespace
