// The built tunetrail-player program run as a process, with its standard streams set up the way
// an unlucky user's are: a full device, a reader that has gone away, a folder for a script.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <atomic>
#include <string_view>
#include <random>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "profile_records.h"
#include "config_bytes.h"
#include "player_child.h"
#include "profile/profile_lock.h"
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
        const std::string err_path = (folder.path() / err_file).string();
        std::vector<std::string> all = {TUNETRAIL_PLAYER_PATH, "--profile", profile()};
        all.insert(all.end(), args.begin(), args.end());
        return player_child::start(all, [&] {
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            return err >= 0 && dup2(err, 2) >= 0 && attach();
        });
    }

    // Runs the player with `args` after `--profile`, and `variables` added to its environment;
    // standard error goes to a file.
    exit_and_error run(const std::vector<std::string>& args, const stream_setup& in, const stream_setup& out,
        const std::vector<std::pair<std::string, std::string>>& variables = {})
    {
        const pid_t child = spawn(args, [&] {
            for (const auto& [name, value] : variables)
                setenv(name.c_str(), value.c_str(), 1);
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
        const int status = player_child::wait_status(child);
        EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string script(const std::string& text)
    {
        folder.write("script.tt", text);
        return (folder.path() / "script.tt").string();
    }

    scratch_folder folder;
    // Where the next player started writes its standard error.
    std::string err_file = "stderr";
};

const stream_setup no_input{"/dev/null"};
const stream_setup discarded{"/dev/null", O_WRONLY};

const std::string three_lines = "track a length=1\necho one\ntrack b length=1\n";

// (A folder for a script: below.)
TEST_F(player_process_test, a_script_that_cannot_be_read_says_why)
{
    const std::string absent = (folder.path() / "absent.tt").string();
    struct row {
        std::vector<std::string> args;
        stream_setup in;
        std::string err;
    };
    const row rows[] = {
        {{absent}, no_input, absent + ": cannot read the script: " + std::strerror(ENOENT)},
        // Opens, and its first read fails: the player's own memory has nothing at offset 0.
        {{"/proc/self/mem"}, no_input, "/proc/self/mem: cannot read the script: " + std::string(std::strerror(EIO))},
    };
    for (const row& r : rows) {
        const exit_and_error result = run(r.args, r.in, discarded);
        EXPECT_EQ(result.status, 1) << r.err;
        EXPECT_EQ(result.err, "tunetrail-player: " + r.err + "\n");
    }
}

TEST_F(player_process_test, a_full_device_ends_the_script_and_the_profile_is_still_saved)
{
    const exit_and_error result = run({script(three_lines)}, no_input, {"/dev/full", O_WRONLY});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tunetrail-player: the output could not be written at line 2; the script stops there\n");
    EXPECT_EQ(profile_records::of(folder.read("profile/library.tsv")), "a\t1\n");
    EXPECT_TRUE(folder.exists("profile/config.bin"));
}

TEST_F(player_process_test, an_export_the_disk_cannot_hold_leaves_the_old_file_and_no_part_of_the_new)
{
    folder.write("old.m3u", "the old list\n");
    const std::string target = (folder.path() / "old.m3u").string();
    // Two items of a 3000-byte title outgrow the 4 KiB the child may write to a file; the
    // profile's files stay below it.
    const std::string text = "track a TITLE=" + std::string(3000, 't')
        + " length=1\nplaylist new h\nplaylist add h a a\nexport h \"" + target + "\"\n";
    const std::string script_path = script(text);
    const pid_t child = spawn({script_path}, [] {
        // A full disk, as far as the player's writes go: a write past the limit fails (EFBIG).
        const rlimit limit = {4096, 4096};
        std::signal(SIGXFSZ, SIG_IGN);
        const int null = open("/dev/null", O_RDWR);
        return setrlimit(RLIMIT_FSIZE, &limit) == 0 && null >= 0 && dup2(null, 0) >= 0 && dup2(null, 1) >= 0;
    });
    EXPECT_EQ(wait_for(child), 1);
    EXPECT_EQ(folder.read("stderr"), "4: export: " + target + ": write: " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(folder.read("old.m3u"), "the old list\n");
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("old.m3u.")) << entry.path();
    EXPECT_EQ(profile_records::of(folder.read("profile/playlists.tsv")), "h\t-a\t-a\n");
}

// Links in the export's path swapped between a folder outside the profile and the profile
// itself while exports run, as another process can: the folder that is checked is the one
// written in, so nothing lands in the profile. The player is killed before its save, which would
// hide a file written over one of the profile's.
TEST_F(player_process_test, exports_raced_by_a_link_swapped_into_the_profile_write_nothing_there)
{
    namespace fs = std::filesystem;
    const fs::path root = folder.path();
    const fs::path outside = root / "outside";
    fs::create_directories(outside);
    ASSERT_EQ(run({script("track a length=1\nplaylist new P\nplaylist add P a\n")}, no_input, discarded).status, 0);
    const fs::path profile_path = profile();
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(profile_path))
        before[entry.path().filename().string()] = scratch_folder::read_path(entry.path());
    // Each link is replaced in one step (made under another name, renamed over), so that it is
    // always there and always leads to one of its two places.
    struct swinging {
        fs::path link;
        fs::path away;
        fs::path into_profile;
    };
    const std::vector<swinging> links = {
        {root / "swing", outside, profile_path},
        {root / "swing.m3u", outside / "x.m3u", profile_path / "playlists.tsv"},
    };
    for (const swinging& l : links)
        fs::create_symlink(l.away, l.link);
    std::atomic<bool> stop = false;
    std::thread swapper([&] {
        for (unsigned flip = 0; !stop; ++flip) {
            for (const swinging& l : links) {
                const fs::path staged = l.link.string() + ".new";
                std::error_code ignored;
                fs::remove(staged, ignored);
                fs::create_symlink(flip % 2 ? l.into_profile : l.away, staged, ignored);
                fs::rename(staged, l.link, ignored);
            }
        }
    });
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    const running player = start_on(in[0]);
    std::string lines;
    for (int i = 0; i < 500; ++i)
        lines += "export P \"" + (root / "swing" / "x.m3u").string() + "\"\nexport P \"" + (root / "swing.m3u").string()
            + "\"\n";
    lines += "echo done\n";
    std::thread writer([&] {
        for (std::size_t at = 0; at < lines.size();) {
            const ssize_t put = write(in[1], lines.data() + at, lines.size() - at);
            if (put <= 0)
                break;
            at += static_cast<std::size_t>(put);
        }
    });
    const std::string out = read_until(player.out, "done\n");
    stop = true;
    swapper.join();
    kill(player.pid, SIGKILL);
    writer.join();
    close(in[1]);
    close(player.out);
    player_child::wait_status(player.pid);
    ASSERT_EQ(out, "done\n");
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::directory_iterator(profile_path))
        after[entry.path().filename().string()] = scratch_folder::read_path(entry.path());
    // The lock stays behind a player killed.
    before.emplace("player.lock", "");
    EXPECT_EQ(after, before);
    // The exports that went ahead wrote where the links led outside.
    EXPECT_EQ(folder.read("outside/x.m3u"), "#EXTM3U\n#EXTINF:1,\na\n");
    for (const auto& entry : fs::directory_iterator(outside))
        EXPECT_EQ(entry.path().filename(), "x.m3u");
    // Every refusal says why.
    const std::string err = folder.read("stderr");
    for (std::size_t at = 0, end = 0; (end = err.find('\n', at)) != std::string::npos; at = end + 1)
        EXPECT_TRUE(std::string_view(err)
                        .substr(at, end - at)
                        .ends_with(": inside the profile folder, which only the player's save writes"))
            << err.substr(at, end - at);
}

// A profile the player may only read: asked for with --read-only (also one another player
// holds), or one the user cannot write. The commands that look work as on a profile of one's
// own; each that would change it fails its line and changes nothing, the exit status says so, and
// the quit writes nothing.
TEST_F(player_process_test, a_profile_opened_read_only_shows_everything_and_changes_nothing)
{
    namespace fs = std::filesystem;
    const fs::path root = folder.path();
    const fs::path lists = root / "lists";
    fs::create_directories(lists);
    fs::permissions(lists, fs::perms::all);
    ASSERT_EQ(run({script("track a TITLE=One length=1\ntrack b length=2\nplaylist new P\nplaylist add P a b\n"
                          "playlist new Q\nset manage on\n")},
                  no_input, discarded)
                  .status,
        0);
    const std::string looks =
        "show P\nplaylists\nlibrary\nlibrary One\nsettings\ndevice list\ndevice waiting\nprefs open\n"
        "prefs state\nprefs close\nexport P \""
        + (lists / "P.m3u").string() + "\"\n";
    const std::string changes = "playlist new R\nplaylist add Q a\ntrack c length=3\nplay a\nset add on\n"
                                "device forget x\nlibrary scan \""
        + lists.string() + "\"\nrestart\n";
    // What the looks show on the profile held as one's own.
    folder.write("looks.tt", looks);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const exit_and_error own = run({(root / "looks.tt").string()}, no_input, {"", 0, out[1]});
    close(out[1]);
    const std::string shown = read_until(out[0], "\x01never\x01");
    close(out[0]);
    ASSERT_EQ(own.status, 0) << own.err;
    const std::string m3u = folder.read("lists/P.m3u");
    ASSERT_EQ(m3u, "#EXTM3U\n#EXTINF:1,One\na\n#EXTINF:2,\nb\n");
    fs::remove(lists / "P.m3u");
    const auto profile_files = [&] {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(profile()))
            files[entry.path().filename().string()] = scratch_folder::read_path(entry.path());
        return files;
    };
    const std::map<std::string, std::string> before = profile_files();
    folder.write("read.tt", looks + changes);
    fs::permissions(root / "read.tt", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

    std::string refused;
    // Each changing line fails, after the eleven that look.
    std::size_t number = 12;
    for (const char* command : {"playlist", "playlist", "track", "play", "set", "device", "library", "restart"})
        refused += std::to_string(number++) + ": " + command
            + ": the profile is open read-only, and this would change it; nothing was done\n";

    struct reading {
        const char* what;
        bool read_only_option;
        bool held;
        bool unwritable;
        std::string why;
    };
    const std::string as_asked = ", as --read-only asks";
    const std::string unwritable =
        ", since it cannot be written (" + profile() + "/player.lock: open: " + std::strerror(EACCES) + ")";
    const std::vector<reading> readings = {
        {"--read-only", true, false, false, as_asked},
        {"--read-only on a profile another player holds", true, true, false, as_asked},
        {"a profile the user cannot write", false, false, true, unwritable},
    };
    // Why the case as another user did not run, when it could not.
    std::string skipped;
    for (const reading& r : readings) {
        std::unique_ptr<profile_lock> holder;
        if (r.held)
            holder = std::make_unique<profile_lock>(profile());
        fs::path program = TUNETRAIL_PLAYER_PATH;
        const bool as_nobody = r.unwritable && geteuid() == 0;
        if (r.unwritable) {
            // As root the permissions would not hold: the player then runs as nobody, who may
            // read the profile but not write in it.
            if (as_nobody && (program = player_child::copy_for_nobody(program, root / "programs", skipped)).empty())
                continue;
            fs::permissions(profile(),
                as_nobody ? fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                        | fs::perms::others_read | fs::perms::others_exec
                          : fs::perms::owner_read | fs::perms::owner_exec);
        }
        std::vector<std::string> args = {program.string(), "--profile", profile()};
        if (r.read_only_option)
            args.push_back("--read-only");
        args.push_back((root / "read.tt").string());
        int pipe_out[2];
        ASSERT_EQ(pipe2(pipe_out, O_CLOEXEC), 0);
        const std::string err_path = (root / "stderr").string();
        const pid_t child = player_child::start(args, [&] {
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in = open("/dev/null", O_RDONLY);
            return err >= 0 && in >= 0 && dup2(err, 2) >= 0 && dup2(in, 0) >= 0 && dup2(pipe_out[1], 1) >= 0
                && (!as_nobody || player_child::become_nobody(program.parent_path()));
        });
        close(pipe_out[1]);
        const std::string got = read_until(pipe_out[0], "\x01never\x01");
        close(pipe_out[0]);
        const int status = wait_for(child);
        fs::permissions(profile(), fs::perms::owner_all);
        holder.reset();
        EXPECT_EQ(status, 1) << r.what;
        EXPECT_EQ(got, shown) << r.what;
        EXPECT_EQ(folder.read("stderr"),
            "tunetrail-player: " + profile() + ": opened read-only" + r.why
                + ": commands that would change it are refused, and nothing is saved\n" + refused)
            << r.what;
        EXPECT_EQ(folder.read("lists/P.m3u"), m3u) << r.what;
        fs::remove(lists / "P.m3u");
        // The lock file of the holder is gone with it; nothing else changed.
        EXPECT_EQ(profile_files(), before) << r.what;
    }
    if (!skipped.empty())
        GTEST_SKIP() << "the case of a profile the user cannot write did not run: " << skipped;
}

// Without the lock a read-only player may meet another player's save: a save committed and not
// yet finished is read as the next start would read it and left for that player to finish; one
// whose files keep changing while they are read is never taken, and the player says why.
TEST_F(player_process_test, a_read_only_player_never_finishes_a_save_or_reads_one_half_done)
{
    namespace fs = std::filesystem;
    ASSERT_EQ(run({script("track a length=1\n")}, no_input, discarded).status, 0);
    // An older player's profile (no marks), its save cut off after its commit record: the new
    // library waits beside the old one.
    fs::remove(fs::path(profile()) / "save.marks");
    folder.write("profile/library.tsv", "a\t1\n");
    folder.write("profile/playlists.tsv", "");
    folder.write("profile/devices.tsv", "");
    folder.write("profile/library.tsv.tmp", "a\t1\nz\t9\n");
    folder.write("profile/save.commit", "tunetrail-player save\nlibrary.tsv\nplaylists.tsv\nconfig.bin\ndevices.tsv\n");
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(profile()))
        before[entry.path().filename().string()] = scratch_folder::read_path(entry.path());
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const exit_and_error committed = run({"--read-only", script("library\n")}, no_input, {"", 0, out[1]});
    close(out[1]);
    EXPECT_EQ(read_until(out[0], "\x01never\x01"), "a\t1\t\t\t\t\t\nz\t9\t\t\t\t\t\n");
    close(out[0]);
    EXPECT_EQ(committed.status, 0) << committed.err;
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::directory_iterator(profile()))
        after[entry.path().filename().string()] = scratch_folder::read_path(entry.path());
    EXPECT_EQ(after, before);

#ifdef TUNETRAIL_TOUCH_LIBRARY_PATH
    // Another player's save moves the library while every read runs: the library is opened, and
    // its modification time moves on, in each read.
    fs::remove(fs::path(profile()) / "save.commit");
    fs::remove(fs::path(profile()) / "library.tsv.tmp");
    const exit_and_error changing = run({"--read-only", script("library\n")}, no_input, discarded,
        {{"LD_PRELOAD", TUNETRAIL_TOUCH_LIBRARY_PATH}, {"TUNETRAIL_TEST_TOUCH_ON_OPEN", "library.tsv"}});
    EXPECT_EQ(changing.status, 1);
    EXPECT_EQ(changing.err,
        "tunetrail-player: " + profile()
            + ": opened read-only, as --read-only asks: commands that would change it are refused, and nothing is "
              "saved\ntunetrail-player: "
            + profile()
            + ": another player is saving the profile: it changed while it was read, 5 times; try again "
              "once that player has saved\n");
#endif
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
    EXPECT_EQ(profile_records::of(folder.read("profile/library.tsv")), "a\t1\n");
    EXPECT_TRUE(folder.exists("profile/config.bin"));
}

TEST_F(player_process_test, a_script_that_cannot_be_read_is_reported_before_the_profile_is_touched)
{
    const std::string dir = folder.path().string();
    const exit_and_error named = run({dir}, no_input, discarded);
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "tunetrail-player: " + dir + ": cannot read the script: a folder, not a file\n");
    EXPECT_FALSE(folder.exists("profile"));

    const exit_and_error piped = run({}, {dir, O_RDONLY | O_DIRECTORY}, discarded);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err,
        "tunetrail-player: standard input: cannot read the script: " + std::string(std::strerror(EISDIR)) + "\n");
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

// What a terminal must never receive from a report, whatever the script held: a control byte
// other than the line feed, or a line that grows with the input.
void expect_printable_and_short(const std::string& err)
{
    std::size_t line_length = 0;
    for (const char c : err) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F)) << "byte " << int{byte};
        line_length = c == '\n' ? 0 : line_length + 1;
        EXPECT_LT(line_length, 400u);
    }
}

TEST_F(player_process_test, script_bytes_in_a_message_are_escaped_and_cut)
{
    // Huge lines: a quote never closed, a command word, a track ID and a playlist name.
    const std::string huge(4'000'000, 'x');
    const exit_and_error result = run({script("\"" + huge + "\n" + huge + "\nplay " + huge + "\nshow \"" + huge
                                          + "\"\necho \"\x1B[2J\\q\"\nplay \x1B]0;title\x07\xFF\n")},
        no_input, discarded);
    EXPECT_EQ(result.status, 1);
    EXPECT_LT(result.err.size(), 1000u);
    // Named rather than temporaries: GCC 12 warns falsely (-Wrestrict) on `"literal" + std::string(...)`.
    const std::string forty_x(40, 'x');
    const std::string thirty_eight_x(38, 'x');
    const std::string cut = "\"" + forty_x + "\"...";
    EXPECT_EQ(result.err,
        "1: \"\\\"" + thirty_eight_x
            + "\"...: unterminated quote\n"
              "2: "
            + cut
            + ": unknown command\n"
              "3: play: no track "
            + cut
            + "\n"
              "4: show: no playlist named "
            + cut
            + "\n"
              "5: echo: unknown escape \"\\\\q\" in quotes\n"
              "6: play: no track \"\\x1B]0;title\\x07\\xFF\"\n");

    // Random bytes for a script.
    std::string noise(1 << 16, '\0');
    std::mt19937 generator(7);
    for (char& c : noise)
        c = static_cast<char>(generator());
    const exit_and_error random = run({script(noise)}, no_input, discarded);
    EXPECT_EQ(random.status, 1);
    EXPECT_FALSE(random.err.empty());
    expect_printable_and_short(random.err);
}

// A path the script names reaches a message inside the message's own words, not quoted: the
// whole line is made printable, and cut after a thousand bytes.
TEST_F(player_process_test, a_path_from_the_script_in_a_message_is_escaped_and_cut)
{
    const std::string missing = (folder.path() / "no\x1B[2Jdir").string();
    const std::string huge(4'000'000, 'x');
    const exit_and_error result = run({script("playlist new P\n"
                                              "export P \""
                                          + missing
                                          + "/x.m3u\"\n"
                                            "export P \""
                                          + missing + "/" + huge
                                          + "\"\n"
                                            "library scan \""
                                          + missing
                                          + "\"\n"
                                            "device ipod \""
                                          + missing + "\"\n")},
        no_input, discarded);
    EXPECT_EQ(result.status, 1);
    const std::string shown = (folder.path() / "no\\x1B[2Jdir").string();
    EXPECT_EQ(result.err.rfind("2: export: " + shown + "/x.m3u: its folder does not exist\n", 0), 0U) << result.err;
    std::size_t lines = 0;
    std::size_t line_length = 0;
    for (const char c : result.err) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F)) << "byte " << int{byte};
        line_length = c == '\n' ? 0 : line_length + 1;
        lines += c == '\n';
        EXPECT_LE(line_length, 1'100u);
    }
    EXPECT_EQ(lines, 4u) << result.err;
}

// A long path of bytes that print as \xNN loses its middle by what it prints: its beginning, its
// file's name and the reason after it are still there.
TEST_F(player_process_test, a_long_path_in_a_message_loses_its_middle_and_keeps_its_reason)
{
    std::filesystem::path missing = folder.path();
    for (int i = 0; i < 4; ++i)
        missing /= std::string(100, '\x01');
    const exit_and_error result =
        run({script("playlist new P\nexport P \"" + missing.string() + "/x.m3u\"\n")}, no_input, discarded);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.ends_with("\\x01\\x01/x.m3u: its folder does not exist\n")) << result.err;
    EXPECT_NE(result.err.find("..."), std::string::npos) << result.err;
    EXPECT_LE(result.err.size(), 1'000u + 100u) << result.err;
    EXPECT_EQ(result.err.rfind("2: export: " + folder.path().string() + "/\\x01\\x01", 0), 0u) << result.err;
}

// Every file under `path` with its bytes, to hold a folder against what it was.
std::map<std::string, std::string> snapshot(const std::filesystem::path& path)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        std::string what = "folder";
        if (entry.is_symlink())
            what = "link to " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            what = scratch_folder::read_path(entry.path());
        files[entry.path().lexically_relative(path).string()] = what;
    }
    return files;
}

std::string as_text(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A config.bin as the component writes it, and ways it can be damaged: cut short anywhere a
// record is not whole, random bytes, a record's length past the end.
struct damaged_config {
    const char* what;
    std::string bytes;
    // The report's line, without the "config.bin: " before it; empty to accept any.
    std::string reason;
    // The settings the whole records give, as `settings` prints them.
    std::string settings;
};

std::vector<damaged_config> damaged_configs()
{
    const std::string whole = as_text(config_bytes::settings(true, "Recent", true, true, true));
    // Each record of a flag is 21 bytes; the name's is 26.
    std::string random(200, '\0');
    std::mt19937 generator(17);
    for (char& c : random)
        c = static_cast<char>(generator());
    std::string long_record = whole.substr(0, 21);
    long_record[16] = '\x02';
    const std::string defaults = "manage_enabled=false\ntarget_playlist=\nadd_played=false\nremove_played=false\n"
                                 "ipod_scrobble=false\n";
    const std::string all_but_manage = "manage_enabled=false\ntarget_playlist=Recent\nadd_played=true\n"
                                       "remove_played=true\nipod_scrobble=true\n";
    return {
        {"one byte", whole.substr(0, 1), "at byte 0: cut short inside a record's key", defaults},
        {"inside the first length", whole.substr(0, 18), "at byte 0: cut short inside a record's length", defaults},
        {"inside the first payload", whole.substr(0, 20), "at byte 0: a record's length runs past the end of the file",
            defaults},
        {"inside the name", whole.substr(0, 63 + 20 + 3), "at byte 63: a record's length runs past the end of the file",
            "manage_enabled=false\ntarget_playlist=\nadd_played=true\nremove_played=true\nipod_scrobble=true\n"},
        {"inside the last key", whole.substr(0, whole.size() - 15), "at byte 89: cut short inside a record's key",
            all_but_manage},
        {"one byte short", whole.substr(0, whole.size() - 1),
            "at byte 89: a record's length runs past the end of the file", all_but_manage},
        {"a byte too many", whole + '\x01', "at byte 110: cut short inside a record's key",
            "manage_enabled=true\ntarget_playlist=Recent\nadd_played=true\nremove_played=true\nipod_scrobble=true\n"},
        {"a length past the end", long_record, "at byte 0: a record's length runs past the end of the file", defaults},
        {"random bytes", random, "", defaults},
    };
}

class seeded_profile_test : public player_process_test {
protected:
    void seed(const std::string& config)
    {
        std::filesystem::create_directories(folder.path() / "profile");
        profile_records::forget_marks(folder.path() / "profile");
        folder.write("profile/library.tsv", "a\t200\tTITLE=A\n");
        folder.write("profile/playlists.tsv", "Recent\t-a\n");
        folder.write("profile/config.bin", config);
    }
};

TEST_F(seeded_profile_test, a_damaged_config_is_refused_and_the_folder_left_byte_for_byte)
{
    for (const damaged_config& c : damaged_configs()) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder.path() / "profile");
        seed(c.bytes);
        const auto before = snapshot(folder.path() / "profile");
        const exit_and_error result = run({script("set manage on\n")}, no_input, discarded);
        EXPECT_EQ(result.status, 1);
        const std::string refusal = "tunetrail-player: " + profile()
            + ": the profile could not be read completely and was left as it is; run with --repair to keep what can "
              "be read\n";
        if (c.reason.empty())
            EXPECT_EQ(result.err.rfind("config.bin: at byte 0: ", 0), 0u) << result.err;
        else
            EXPECT_EQ(result.err, "config.bin: " + c.reason + "\n" + refusal);
        EXPECT_EQ(snapshot(folder.path() / "profile"), before);
    }
}

TEST_F(seeded_profile_test, a_repair_keeps_a_copy_and_hands_the_module_the_whole_records)
{
    for (const damaged_config& c : damaged_configs()) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder.path() / "profile");
        seed(c.bytes);
        // A copy kept by an earlier repair stays as it is.
        folder.write("profile/config.bin.damaged-1", "earlier");
        const stream_setup out{(folder.path() / "out").string(), O_WRONLY | O_CREAT | O_TRUNC};
        const exit_and_error result = run({"--repair", script("settings\n")}, no_input, out);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find("tunetrail-player: the damaged config.bin is kept as config.bin.damaged-2\n"),
            std::string::npos)
            << result.err;
        EXPECT_EQ(folder.read("profile/config.bin.damaged-1"), "earlier");
        EXPECT_EQ(folder.read("profile/config.bin.damaged-2"), c.bytes);
        EXPECT_EQ(folder.read("out"), c.settings);
        // The rest of the profile is kept, and the saved configuration reads cleanly again.
        EXPECT_EQ(profile_records::of(folder.read("profile/library.tsv")), "a\t200\tTITLE=A\n");
        EXPECT_EQ(profile_records::of(folder.read("profile/playlists.tsv")), "Recent\t-a\n");
        const exit_and_error again = run({script("settings\n")}, no_input, out);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(folder.read("out"), c.settings);
    }
}

// A profile file that is not a file of the folder's own is not a missing one: read as missing,
// the next save would write an empty library over the user's, or replace a link to a drive not
// yet mounted with a plain file. Whatever stands in its place (a link, dangling, looping or to a
// good file; a folder; a named pipe, which would block the start) stops the start with its path
// and what to do, also under --repair, and the folder is left as it was.
TEST_F(seeded_profile_test, an_odd_entry_for_a_profile_file_stops_the_start_and_touches_nothing)
{
    const std::string advice = " where the profile keeps a file, so the player stops here and changes nothing. The "
                               "profile folder holds its files themselves (the folder itself may be a link): put "
                               "the file itself in its place\n";
    struct odd_entry {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        const char* reason;
    };
    const std::filesystem::path elsewhere = folder.path() / "elsewhere";
    folder.write("elsewhere", "a\t200\tTITLE=A\n");
    const odd_entry entries[] = {
        {"a symlink loop",
            [](const std::filesystem::path& path) { std::filesystem::create_symlink(path.filename(), path); },
            "a symbolic link"},
        {"a dangling link",
            [&](const std::filesystem::path& path) {
                std::filesystem::create_symlink(folder.path() / "unmounted", path);
            },
            "a symbolic link"},
        {"a link to a file",
            [&](const std::filesystem::path& path) { std::filesystem::create_symlink(elsewhere, path); },
            "a symbolic link"},
        {"a folder", [](const std::filesystem::path& path) { std::filesystem::create_directory(path); }, "a folder"},
        {"a FIFO", [](const std::filesystem::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
            "a named pipe (FIFO)"},
    };
    for (const char* file : {"library.tsv", "playlists.tsv", "config.bin", "devices.tsv", "save.commit"}) {
        for (const odd_entry& entry : entries) {
            for (const bool repair : {false, true}) {
                SCOPED_TRACE(std::string(file) + " as " + entry.what + (repair ? " with --repair" : ""));
                std::filesystem::remove_all(folder.path() / "profile");
                seed(as_text(config_bytes::settings(true, "Recent", true, true, true)));
                const std::filesystem::path path = folder.path() / "profile" / file;
                std::filesystem::remove(path);
                entry.make(path);
                const auto before = snapshot(folder.path() / "profile");
                std::vector<std::string> args = {script("track b length=1\n")};
                if (repair)
                    args.insert(args.begin(), "--repair");
                const exit_and_error result = run(args, no_input, discarded);
                EXPECT_EQ(result.status, 1);
                EXPECT_EQ(result.err, "tunetrail-player: " + path.string() + ": " + entry.reason + advice);
                EXPECT_EQ(snapshot(folder.path() / "profile"), before);
                EXPECT_EQ(folder.read("elsewhere"), "a\t200\tTITLE=A\n");
            }
        }
    }
}

// A save cut off after its commit leaves its new files beside the old ones for the next start to
// finish. A staged entry that is not a regular file is never renamed into place: the start stops
// at it and the folder stays as it is.
TEST_F(seeded_profile_test, a_staged_link_of_a_committed_save_is_not_renamed_into_place)
{
    seed(as_text(config_bytes::settings(true, "Recent", true, true, true)));
    folder.write("elsewhere", "x\t1\n");
    folder.write("profile/save.commit", "tunetrail-player save\nlibrary.tsv\nplaylists.tsv\nconfig.bin\ndevices.tsv\n");
    const std::filesystem::path staged = folder.path() / "profile" / "library.tsv.tmp";
    std::filesystem::create_symlink(folder.path() / "elsewhere", staged);
    const auto before = snapshot(folder.path() / "profile");
    for (const bool repair : {false, true}) {
        std::vector<std::string> args = {script("track b length=1\n")};
        if (repair)
            args.insert(args.begin(), "--repair");
        const exit_and_error result = run(args, no_input, discarded);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(
            result.err.rfind("tunetrail-player: " + staged.string() + ": a symbolic link where the profile", 0), 0u)
            << result.err;
        EXPECT_EQ(snapshot(folder.path() / "profile"), before);
    }
}

// The lock file is not followed either, nor waited on: a link or a named pipe in its place is
// refused at once with what to do.
TEST_F(seeded_profile_test, an_odd_entry_for_the_lock_file_is_refused)
{
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a link");
        std::filesystem::remove_all(folder.path() / "profile");
        seed(as_text(config_bytes::settings(true, "Recent", true, true, true)));
        folder.write("target", "");
        const std::filesystem::path path = folder.path() / "profile" / "player.lock";
        if (fifo)
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        else
            std::filesystem::create_symlink(folder.path() / "target", path);
        const auto before = snapshot(folder.path() / "profile");
        const exit_and_error result = run({script("track b length=1\n")}, no_input, discarded);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err,
            "tunetrail-player: " + path.string() + ": " + (fifo ? "a named pipe (FIFO)" : "a symbolic link")
                + " where the profile keeps its lock file; move it away to go on (the profile folder holds its "
                  "files themselves; the folder itself may be a link)\n");
        EXPECT_EQ(snapshot(folder.path() / "profile"), before);
        EXPECT_TRUE(folder.exists("target"));
    }
}

// The player writes an empty config.bin for a profile without settings (a repair before the
// module ever ran, a configuration that could not be collected): it is a valid one.
TEST_F(seeded_profile_test, an_empty_config_is_a_profile_without_settings)
{
    seed("");
    const stream_setup out{(folder.path() / "out").string(), O_WRONLY | O_CREAT | O_TRUNC};
    const exit_and_error result = run({script("settings\n")}, no_input, out);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(folder.read("out"),
        "manage_enabled=false\ntarget_playlist=\nadd_played=false\nremove_played=false\n"
        "ipod_scrobble=false\n");
    EXPECT_FALSE(folder.exists("profile/config.bin.damaged-1"));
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
    EXPECT_EQ(profile_records::of(folder.read("profile/library.tsv")), "a\t1\n");
}

// Whether the process has a handler for `signal`, as /proc shows it: the player's handlers are
// in once it has taken its lock and opened its script.
bool handles(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    }
    return false;
}

void wait_for_handler(pid_t pid, int signal)
{
    // Only a guard against a player that never gets there; no timing is measured.
    for (int tries = 0; tries < 2000 && !handles(pid, signal); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(handles(pid, signal)) << "the player did not install its handlers";
}

// Before its first line the player holds the lock: a second player is refused at once, and a
// signal ends the first with nothing loaded or changed, the profile left byte for byte.
TEST_F(player_process_test, a_signal_before_line_1_ends_the_player_and_changes_nothing)
{
    const signal_case cases[] = {{SIGTERM, "SIGTERM", false}, {SIGINT, "SIGINT", false}, {SIGHUP, "SIGHUP", false}};
    for (const signal_case& c : cases) {
        std::filesystem::remove_all(profile());
        ASSERT_EQ(run({script(session_lines)}, no_input, discarded).status, 0);
        const std::filesystem::path config = std::filesystem::path(profile()) / "config.bin";
        const std::string config_before = folder.read("profile/config.bin");
        const auto written_before = std::filesystem::last_write_time(config);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        const running player = start_on(ends[0]);
        wait_for_handler(player.pid, c.number);

        err_file = "second-stderr";
        const exit_and_error second = run({script("echo second\n")}, no_input, discarded);
        err_file = "stderr";
        EXPECT_EQ(second.status, 1) << c.name;
        EXPECT_EQ(folder.read("second-stderr"),
            "tunetrail-player: " + profile() + ": the profile is in use by another player\n")
            << c.name;

        // Twice, as an impatient user does: there is nothing to hurry, and nothing more is said.
        ASSERT_EQ(kill(player.pid, c.number), 0);
        kill(player.pid, c.number);
        EXPECT_EQ(wait_for(player.pid), 128 + c.number) << c.name;
        close(ends[1]);
        close(player.out);
        EXPECT_EQ(folder.read("stderr"),
            "tunetrail-player: " + std::string(c.name) + " before line 1; nothing was loaded or changed\n")
            << c.name;
        EXPECT_FALSE(folder.exists("profile/player.lock")) << c.name;
        EXPECT_EQ(folder.read("profile/config.bin"), config_before) << c.name;
        EXPECT_EQ(std::filesystem::last_write_time(config), written_before) << c.name << ": the profile was saved";
    }
}

} // namespace
