// The built tunetrail-player program run as a process, with its standard streams set up the way
// an unlucky user's are: a full device, a reader that has gone away, a folder for a script.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "config_bytes.h"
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
    const std::string cut = "\"" + std::string(40, 'x') + "\"...";
    EXPECT_EQ(result.err,
        "1: \"\\\"" + std::string(39, 'x')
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
        EXPECT_EQ(folder.read("profile/library.tsv"), "a\t200\tTITLE=A\n");
        EXPECT_EQ(folder.read("profile/playlists.tsv"), "Recent\t-a\n");
        const exit_and_error again = run({script("settings\n")}, no_input, out);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(folder.read("out"), c.settings);
    }
}

// A profile file that exists and cannot be opened or read is not a missing one: read as missing,
// the next save would write an empty library over the user's. Root opens any file whatever its
// permission bits, so a symlink loop and a folder stand for every such error.
TEST_F(seeded_profile_test, a_file_that_cannot_be_read_stops_the_start_and_touches_nothing)
{
    for (const char* file : {"library.tsv", "playlists.tsv", "config.bin"}) {
        for (const bool loop : {true, false}) {
            SCOPED_TRACE(std::string(file) + (loop ? " as a symlink loop" : " as a folder"));
            std::filesystem::remove_all(folder.path() / "profile");
            seed(as_text(config_bytes::settings(true, "Recent", true, true, true)));
            const std::filesystem::path path = folder.path() / "profile" / file;
            std::filesystem::remove(path);
            if (loop)
                std::filesystem::create_symlink(file, path);
            else
                std::filesystem::create_directory(path);
            const auto before = snapshot(folder.path() / "profile");
            const exit_and_error result = run({script("track b length=1\n")}, no_input, discarded);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err,
                "tunetrail-player: " + path.string()
                    + (loop ? ": open: Too many levels of symbolic links\n" : ": read: Is a directory\n"));
            EXPECT_EQ(snapshot(folder.path() / "profile"), before);
        }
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

} // namespace
