// The built tunetrail-player program run as a process, with its standard streams set up the way
// an unlucky user's are: a full device, a reader that has gone away, a folder for a script.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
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

    // Runs the player with `args` after `--profile`; standard error goes to a file.
    exit_and_error run(const std::vector<std::string>& args, const stream_setup& in, const stream_setup& out)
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
            auto attach = [](const stream_setup& setup, int target) {
                const int fd = setup.fd >= 0 ? setup.fd : open(setup.path.c_str(), setup.flags, 0644);
                if (fd < 0 || dup2(fd, target) < 0)
                    _exit(120);
            };
            attach(in, 0);
            attach(out, 1);
            attach({err_path, O_WRONLY | O_CREAT | O_TRUNC}, 2);
            // As a shell starts it: SIGPIPE kills unless the program itself says otherwise.
            std::signal(SIGPIPE, SIG_DFL);
            execv(argv[0], argv.data());
            _exit(121);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, folder.read("stderr")};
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

} // namespace
