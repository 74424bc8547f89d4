// The built tunetrail-player program run as a process, with its standard streams set up the way
// an unlucky user's are: a full device, a reader that has gone away, a folder for a script.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "scratch_folder.h"

namespace {

struct exit_and_error {
    int status;
    std::string err;
};

// What the child's standard input and output are: a path to open, or a descriptor already open.
struct stream_setup {
    std::string path;
    int flags = O_RDONLY;
    int fd = -1;
};

class player_process_test : public ::testing::Test {
protected:
    std::string profile() const { return (folder.path() / "profile").string(); }

    // Starts the player with `args` after `--profile`, with standard error in a file; `attach`
    // sets up the child's standard input and output, and returns false when it cannot.
    pid_t spawn(const std::vector<std::string>& args, const std::function<bool()>& attach)
    {
        const std::string err_path = (folder.path() / "stderr").string();
        std::vector<std::string> all = {TUNETRAIL_PLAYER_PATH, "--profile", profile()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0 || dup2(err, 2) < 0 || !attach())
                _exit(120);
            execv(argv[0], argv.data());
            _exit(121);
        }
        return child;
    }

    // Runs the player with `args` after `--profile`; standard error goes to a file.
    exit_and_error run(const std::vector<std::string>& args, const stream_setup& in, const stream_setup& out)
    {
        const pid_t child = spawn(args, [&] {
            auto attach = [](const stream_setup& setup, int target) {
                const int fd = setup.fd >= 0 ? setup.fd : open(setup.path.c_str(), setup.flags, 0644);
                return fd >= 0 && dup2(fd, target) >= 0;
            };
            // As a shell starts it: SIGPIPE kills unless the program itself says otherwise.
            std::signal(SIGPIPE, SIG_DFL);
            return attach(in, 0) && attach(out, 1);
        });
        const int status = wait_for(child);
        return {status, folder.read("stderr")};
    }

    // A player started on standard input `in` (a pipe's or a terminal's end, closed here once
    // the child has it), its output on a pipe for the test to read. `ignored` is a signal it
    // is started to ignore, as nohup does, or 0.
    struct running {
        pid_t pid = -1;
        int out = -1;
    };
    running start_on(int in, int ignored = 0)
    {
        int out[2];
        // Close-on-exec, as every end the test keeps: a child that held the writing end of its
        // own input would never see that input end.
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        const pid_t child = spawn({}, [&] {
            if (ignored != 0)
                std::signal(ignored, SIG_IGN);
            return dup2(in, 0) >= 0 && dup2(out[1], 1) >= 0;
        });
        close(out[1]);
        close(in);
        return {child, out[0]};
    }

    // Reads the player's output until it ends with `expected` or the output closes; what the
    // player waits on next is then the test's to decide.
    static std::string read_until(int fd, const std::string& expected)
    {
        std::string got;
        char buffer[256];
        while (!got.ends_with(expected)) {
            pollfd watched = {fd, POLLIN, 0};
            // Only a guard against a player that hangs; no timing is measured.
            if (poll(&watched, 1, 20'000) <= 0)
                break;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    static int wait_for(pid_t child)
    {
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string script(const std::string& text)
    {
        folder.write("script.tt", text);
        return (folder.path() / "script.tt").string();
    }

    scratch_folder folder;
};

const stream_setup no_input{"/dev/null"};
const stream_setup discarded{"/dev/null", O_WRONLY};

const std::string three_lines = "track a length=1\necho one\ntrack b length=1\n";

TEST_F(player_process_test, a_full_device_ends_the_script_and_the_profile_is_still_saved)
{
    const exit_and_error result = run({script(three_lines)}, no_input, {"/dev/full", O_WRONLY});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tunetrail-player: the output could not be written at line 2; the script stops there\n");
    EXPECT_EQ(folder.read("profile/library.tsv"), "a\t1\n");
    EXPECT_TRUE(folder.exists("profile/config.bin"));
}

TEST_F(player_process_test, a_reader_gone_away_does_not_kill_the_player_before_it_saves)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The reader is gone before the first write, as `| head -1` is after its line.
    close(ends[0]);
    const exit_and_error result = run({script(three_lines)}, no_input, {"", 0, ends[1]});
    close(ends[1]);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tunetrail-player: the output could not be written at line 2; the script stops there\n");
    EXPECT_EQ(folder.read("profile/library.tsv"), "a\t1\n");
    EXPECT_TRUE(folder.exists("profile/config.bin"));
}

TEST_F(player_process_test, a_script_that_cannot_be_read_is_reported_before_the_profile_is_touched)
{
    const std::string dir = folder.path().string();
    const exit_and_error named = run({dir}, no_input, discarded);
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "tunetrail-player: " + dir + ": cannot read the script\n");
    EXPECT_FALSE(folder.exists("profile"));

    const exit_and_error piped = run({}, {dir, O_RDONLY | O_DIRECTORY}, discarded);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "tunetrail-player: standard input: cannot read the script\n");
    EXPECT_FALSE(folder.exists("profile"));
}

TEST_F(player_process_test, same_named_playlists_stay_apart_from_one_run_to_the_next)
{
    const exit_and_error first = run({script("track a length=1\ntrack b length=1\nplaylist new P\nplaylist new P\n"
                                             "playlist add [1] b\nplaylist add P a\n")},
        no_input, discarded);
    EXPECT_EQ(first.status, 0) << first.err;
    const stream_setup out{(folder.path() / "out").string(), O_WRONLY | O_CREAT | O_TRUNC};
    const exit_and_error second = run({script("show [0]\necho --\nshow [1]\n")}, no_input, out);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(folder.read("out"), "0\ta\n--\n0\tb\n");
}

// In the built program, since a module whose quit failed stays loaded until the process ends.
TEST_F(player_process_test, a_failed_last_quit_says_how_many_device_plays_are_lost)
{
    const std::string library = "track d TITLE=D ARTIST=X ALBUM=Y TRACKNUMBER=1 DISCNUMBER=1 length=100\n"
                                "track e TITLE=E ARTIST=X ALBUM=Y TRACKNUMBER=2 DISCNUMBER=1 length=100\n"
                                "playlist new Recent\nset target Recent\nset manage on\nset add on\nset scrobble on\n";
    struct row {
        std::string script;
        std::string err;
    };
    // With a play queued, the quit's first host call is the flush's lookup of the playlist
    // service; with none, the tracker's registry lookup.
    const row rows[] = {
        {library + "fault 1 missing\n", "tunetrail-player: quit: Service not found\n"},
        {library + "device d@5\nfault 1 missing\n",
            "tunetrail-player: quit: Service not found\n"
            "tunetrail-player: 1 device play was not written and is lost\n"},
        {library + "device d@5 e@6\nfault 1 nomem\n",
            "tunetrail-player: quit: bad allocation\n"
            "tunetrail-player: 2 device plays were not written and are lost\n"},
    };
    for (const row& r : rows) {
        std::filesystem::remove_all(profile());
        const exit_and_error result = run({script(r.script)}, no_input, discarded);
        EXPECT_EQ(result.status, 1) << r.script;
        EXPECT_EQ(result.err, r.err) << r.script;
    }
}

// What the session does before it is ended: each of it must be there at the next start.
const std::string session_lines = "playlist new Kept\n"
                                  "set manage on\n"
                                  "set target Kept\n"
                                  "track a length=1\n"
                                  "playlist add Kept a\n"
                                  "echo ready\n";

struct signal_case {
    int number;
    const char* name;
    bool terminal;
};

// A signal while the player waits for its next line, on a pipe and on a terminal: the session
// ends as after a failed output, saved and unlocked, with 128 plus the signal's number.
TEST_F(player_process_test, a_signal_while_waiting_for_a_line_ends_the_session_and_saves_it)
{
    const signal_case cases[] = {
        {SIGTERM, "SIGTERM", false},
        {SIGINT, "SIGINT", false},
        {SIGHUP, "SIGHUP", false},
        {SIGTERM, "SIGTERM", true},
        {SIGINT, "SIGINT", true},
        {SIGHUP, "SIGHUP", true},
    };
    for (const signal_case& c : cases) {
        const std::string what = std::string(c.name) + (c.terminal ? " on a terminal" : " on a pipe");
        std::filesystem::remove_all(profile());
        int writer = -1;
        int reader = -1;
        if (c.terminal) {
            writer = posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(writer, 0);
            ASSERT_EQ(fcntl(writer, F_SETFD, FD_CLOEXEC), 0);
            ASSERT_EQ(grantpt(writer), 0);
            ASSERT_EQ(unlockpt(writer), 0);
            reader = open(ptsname(writer), O_RDWR | O_NOCTTY);
        } else {
            int ends[2];
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            reader = ends[0];
            writer = ends[1];
        }
        ASSERT_GE(reader, 0) << what;
        const running player = start_on(reader);
        ASSERT_EQ(
            write(writer, session_lines.data(), session_lines.size()), static_cast<ssize_t>(session_lines.size()));
        EXPECT_EQ(read_until(player.out, "ready\n"), "ready\n") << what;
        // The player has run every line and waits for the next, which never comes.
        ASSERT_EQ(kill(player.pid, c.number), 0);
        EXPECT_EQ(wait_for(player.pid), 128 + c.number) << what;
        close(player.out);
        close(writer);
        EXPECT_EQ(folder.read("stderr"),
            "tunetrail-player: " + std::string(c.name) + " after line 6; the script stops there\n")
            << what;
        EXPECT_FALSE(folder.exists("profile/player.lock")) << what << ": the lock file was left behind";

        const stream_setup out{(folder.path() / "out").string(), O_WRONLY | O_CREAT | O_TRUNC};
        const exit_and_error next = run({script("settings\nshow Kept\n")}, no_input, out);
        EXPECT_EQ(next.status, 0) << what << ": " << next.err;
        EXPECT_EQ(folder.read("out"),
            "manage_enabled=true\ntarget_playlist=Kept\nadd_played=false\nremove_played=false\nipod_scrobble=false\n"
            "0\ta\n")
            << what;
    }
}

TEST_F(player_process_test, a_signal_the_player_was_started_to_ignore_stays_ignored)
{
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const running player = start_on(ends[0], SIGHUP);
    const std::string first = "track a length=1\necho ready\n";
    ASSERT_EQ(write(ends[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    EXPECT_EQ(read_until(player.out, "ready\n"), "ready\n");
    ASSERT_EQ(kill(player.pid, SIGHUP), 0);
    // Still there: the next line runs, and the end of the input ends the session as usual.
    const std::string second = "echo still here\n";
    ASSERT_EQ(write(ends[1], second.data(), second.size()), static_cast<ssize_t>(second.size()));
    EXPECT_EQ(read_until(player.out, "still here\n"), "still here\n");
    close(ends[1]);
    EXPECT_EQ(wait_for(player.pid), 0);
    close(player.out);
    EXPECT_EQ(folder.read("stderr"), "");
    EXPECT_EQ(folder.read("profile/library.tsv"), "a\t1\n");
}

} // namespace
