// The built tunetrail-player on real files made here: audio files of each format tagged through
// TagLib, and iPod folders whose database libgpod writes. Native builds with both only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fileref.h>
#include <tpropertymap.h>

#include "profile_records.h"
#include "player_child.h"
#include "profile/profile.h"
#include "sample_media.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using sample_media::audio_format;

// The result of one finished run. The status is the exit code itself, already taken out of the
// wait status, so a player that ends itself on SIGTERM shows 128 + 15 = 143 here. Both texts are
// read after the output has ended, so a test never sees half a line.
struct player_run {
    int status;
    std::string out;
    std::string err;
};

// Every file under `folder` with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    // Keyed by full path in an ordered map, so two snapshots are equal exactly when the same
    // regular files hold the same bytes. Times, permissions and empty folders do not take part in
    // the comparison.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            // The stream buffer iterators take every byte as it is; reading with >> would drop
            // white space and make different files look alike.
            files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return files;
}

// A value as a script quotes it.
std::string quoted(const fs::path& path)
{
    // Adds the two quotes and escapes nothing, so the path must hold no double quote of its own.
    // Names with spaces, such as "01 dusk.flac", need the quotes to stay one argument of a script
    // command.
    return '"' + path.string() + '"';
}

// Sets an environment variable for the players a test starts (an empty value sets nothing), and
// puts back what was there after.
class scoped_environment {
public:
    // Only the pointer to the name is kept, so the name must outlive the object; the callers pass
    // string literals. The player sees the variable through the environment it inherits, so the
    // object has to live until the run it is meant for has started.
    scoped_environment(const char* name, const std::string& value) : m_name(name)
    {
        // The old value is copied into a string before setenv below, because the pointer getenv
        // returns may no longer hold the old text once the variable is changed.
        if (const char* before = std::getenv(name))
            m_before = before;
        // An empty value does not clear an inherited variable: it stays as it is for the player
        // too. A table row can so say "no fault here" with an empty string.
        if (!value.empty())
            setenv(name, value.c_str(), 1);
    }
    ~scoped_environment()
    {
        // An optional tells a variable that was not set from one set to an empty text: the first
        // is removed again, the second put back as empty. Without that difference a later test
        // could start its player with a variable that was never there.
        if (m_before)
            setenv(m_name, m_before->c_str(), 1);
        else
            unsetenv(m_name);
    }
    // Not copyable, as each copy would put the old value back at its own end, the later one
    // perhaps over a value set in between.
    scoped_environment(const scoped_environment&) = delete;
    scoped_environment& operator=(const scoped_environment&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_before;
};

// Each test gets its own scratch folder, and everything a run needs or leaves lies in it: the
// script, the profile, the output files and the media. A test builds files there, runs the player
// once or several times on the same profile, and compares the printed text and the saved library.
class real_inputs_test : public ::testing::Test {
protected:
    // The scratch folder as the player names what is in it: with every link resolved.
    fs::path root() const { return fs::canonical(folder.path()); }
    // The profile stays between the runs of one test, which is how a test plays a restart: the
    // second run begins with what the first one saved. Loops whose cases must not see each other
    // remove this folder at the start of each round.
    fs::path profile() const { return root() / "profile"; }

    // The player as user nobody runs it: a copy it can reach (see player_child::copy_for_nobody).
    fs::path player_for_nobody(std::string& why)
    {
        // An empty path means that no such copy could be made, and `why` then holds the reason.
        // Callers have to check for it before they use the path as a program.
        return player_child::copy_for_nobody(program, root() / "programs", why);
    }

    // Runs the player on `script`; with `terminal`, its standard error is a terminal.
    // With `as_nobody` the player runs as user nobody, for whom permissions hold even when the
    // tests run as root: a copy of it that nobody can reach (see player_for_nobody), its shared
    // libraries found beside it.
    // With `watch`, called with the child and its standard error so far as each piece of that
    // arrives on the terminal.
    player_run run(const std::string& script, const std::vector<std::string>& options = {}, bool terminal = false,
        bool as_nobody = false, const std::function<void(pid_t, const std::string&)>& watch = {})
    {
        // Each run overwrites the same script, stdout and stderr files. The texts are returned as
        // strings, so an earlier result stays valid after the next run, while the files themselves
        // show only the last one.
        folder.write("script.tt", script);
        std::string runs = program;
        if (as_nobody) {
            std::string why;
            runs = player_for_nobody(why).string();
            EXPECT_FALSE(runs.empty()) << why;
        }
        // The order matters. The wrapper comes first, so that with faketime the arguments read:
        // faketime, date, player, --profile and so on; with no wrapper the player itself is the
        // program. The module options and the test's own follow the profile, and the script's path
        // comes last.
        std::vector<std::string> args = wrapper;
        args.insert(args.end(), {runs, "--profile", profile().string()});
        args.insert(args.end(), module_options.begin(), module_options.end());
        args.insert(args.end(), options.begin(), options.end());
        args.push_back((root() / "script.tt").string());
        int terminal_side = -1;
        int player_side = -1;
        if (terminal) {
            // EXPECT and not ASSERT, here and in the other checks of this method, because ASSERT
            // returns without a value and so works only in functions that return void.
            EXPECT_EQ(openpty(&terminal_side, &player_side, nullptr, nullptr, nullptr), 0);
        }
        const std::string out_path = (root() / "stdout").string();
        const std::string err_path = (root() / "stderr").string();
        const pid_t child = player_child::start(args, [&] {
            // Standard input comes from /dev/null, so a player that reads it meets the end at once
            // and cannot wait for the terminal the tests were started from.
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = terminal ? player_side : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // The output files are opened before the step to user nobody, while the tests' own
            // rights still hold. After it only the open descriptors are needed, so nobody needs no
            // right to create files in the scratch folder for them.
            if (as_nobody && !player_child::become_nobody(fs::path(runs).parent_path()))
                return false;
            // One failed open or dup2 makes the whole setup report false, so that the player does
            // not run with some of its output going elsewhere.
            return in >= 0 && out >= 0 && err >= 0 && dup2(in, 0) >= 0 && dup2(out, 1) >= 0 && dup2(err, 2) >= 0;
        });
        std::string err;
        if (terminal) {
            // The test's own copy of the player's side must be closed first. While any process
            // holds that side open, the read below would wait for more and never report the end,
            // even after the player is gone.
            close(player_side);
            char buffer[4096];
            ssize_t got = 0;
            // Ends on 0 and on an error alike: on Linux the read fails with EIO once the last
            // holder of the other side has closed it, and that is the normal end here.
            while ((got = read(terminal_side, buffer, sizeof buffer)) > 0) {
                err.append(buffer, static_cast<std::size_t>(got));
                // The callback gets all the text so far and not just the new piece, since a
                // progress line may arrive cut in two. It is called from within the reading loop,
                // so nothing more is read from the terminal until it returns.
                if (watch)
                    watch(child, err);
            }
            close(terminal_side);
        }
        // Waited for only after the terminal has been read to its end. The other way round, a
        // player whose output fills the terminal's buffer would block in its write and never exit.
        const int status = player_child::wait_status(child);
        // An exit code exists only for a process that exited. A player killed by a signal, or
        // crashed, fails here instead of passing with a number that means nothing.
        EXPECT_TRUE(WIFEXITED(status));
        return {WEXITSTATUS(status), folder.read("stdout"), terminal ? err : folder.read("stderr")};
    }

    std::vector<profile_contents::track> library()
    {
        // The library is read back with the profile's own reader, and any damage it notes fails
        // the test, so the comparisons that follow do not rest on a library read in part.
        profile_damage damage;
        const auto tracks = profile::read_library(folder.read("profile/library.tsv"), damage);
        EXPECT_TRUE(damage.empty());
        return tracks;
    }

    const profile_contents::track* track(const std::vector<profile_contents::track>& tracks, const fs::path& path)
    {
        // A scanned track's id is the full path of its file, so the path finds it. The pointer
        // goes into the caller's vector and is valid only as long as that is neither changed nor
        // destroyed; null means that no track has this path.
        const auto found = std::find_if(
            tracks.begin(), tracks.end(), [&](const profile_contents::track& t) { return t.id == path.string(); });
        return found == tracks.end() ? nullptr : &*found;
    }

    // The player the tests run: the shipped one, or the one beside the test build of the iPod
    // reader (with the module named, since none lies beside it).
    std::string program = TUNETRAIL_PLAYER_PATH;
    void use_faulty_reader()
    {
        // Has to be called before the run it is meant for, as run() and start() read the program
        // and the module options at each call. It holds for the rest of the test.
        program = TUNETRAIL_FAULTY_READER_PLAYER_PATH;
        module_options = {"--module", TUNETRAIL_MODULE_PATH};
    }
    std::vector<std::string> module_options;

    scratch_folder folder;
    // A program that runs the player, and its arguments before the player's: none, or faketime.
    std::vector<std::string> wrapper;
};

using tag_list = sample_media::tag_list;

const std::string managing = "playlist new History\nset manage on\nset target History\nset add on\nset remove on\n"
                             "set scrobble on\n";

tag_list sorted(tag_list tags)
{
    // Formats give back their fields in different orders, so both sides are sorted by field name
    // before a comparison. The values within a field are not touched: an artist list read as
    // Second, First would still fail against First, Second.
    std::sort(tags.begin(), tags.end());
    return tags;
}

TEST_F(real_inputs_test, each_format_is_read_with_its_tags_every_value_in_order_and_its_length)
{
    // The folder, the file names and the title hold characters of two and three bytes in UTF-8, so
    // each has to come through the script, the disk, the tags and the saved profile without a byte
    // changed.
    const fs::path music = root() / "M\xC3\xBCsic \xE2\x98\x95";
    fs::create_directories(music);
    const tag_list tags = {{"TITLE", {"\xC3\x9Cn\xC3\xAF \xE2\x98\x95 title"}}, {"ARTIST", {"First", "Second"}},
        {"ALBUM", {"Album"}}, {"TRACKNUMBER", {"7"}}, {"DISCNUMBER", {"1"}}, {"GENRE", {"Jazz"}}};
    // One file for each entry of the format table. The summary expected below says 8, so a format
    // added to the table needs that text changed too.
    for (const auto& format : sample_media::all_formats)
        sample_media::write_audio(music / (std::string("t\xC3\xA9") + format.extension), format.format, 3, tags);

    const player_run scan = run("library scan " + quoted(music) + "\n");
    EXPECT_EQ(scan.err, "");
    EXPECT_EQ(scan.status, 0);
    EXPECT_EQ(scan.out,
        "library scan: 8 audio files read: 8 added, 0 updated, 0 unchanged; 0 unreadable, 0 unreachable, 0 skipped, 0 "
        "gone, 0 moved\n");
    const auto tracks = library();
    for (const auto& format : sample_media::all_formats) {
        const profile_contents::track* found = track(tracks, music / (std::string("t\xC3\xA9") + format.extension));
        // Stops the test when the track is not there, since the checks after it go through the
        // pointer.
        ASSERT_TRUE(found) << format.extension;
        EXPECT_EQ(sorted(found->tags.list()), sorted(tags)) << format.extension;
        // The frames the files are made of round a little: MP3 to 144-byte frames, MP4 to 1024 samples.
        EXPECT_GE(found->length, 2.99) << format.extension;
        // The files are asked to be 3 seconds long; a reader that took the bit rate or the sample
        // rate wrong would land far outside these bounds.
        EXPECT_LE(found->length, 3.03) << format.extension;
    }
}

TEST_F(real_inputs_test, a_number_and_total_in_one_frame_are_split_and_other_values_kept_as_written)
{
    const fs::path music = root() / "music";
    fs::create_directories(music);
    // `written` is what is put into the file, `read` what the library must hold after the scan.
    // They differ only where a format keeps number and total in one text.
    struct row {
        audio_format format;
        const char* file;
        tag_list written;
        tag_list read;
    };
    // A pair such as "01/12" becomes TRACKNUMBER "01" and TOTALTRACKS "12": the leading zero
    // stays, as the value is cut and not turned into a number. A number alone gives no total, and
    // in the FLAC and Ogg files the same text "3/12" or "01/2" stays whole.
    const row rows[] = {
        {audio_format::mp3, "pair.mp3", {{"TRACKNUMBER", {"01/12"}}, {"DISCNUMBER", {"1/2"}}},
            {{"TRACKNUMBER", {"01"}}, {"TOTALTRACKS", {"12"}}, {"DISCNUMBER", {"1"}}, {"TOTALDISCS", {"2"}}}},
        {audio_format::mp4, "pair.m4a", {{"TRACKNUMBER", {"3/12"}}, {"DISCNUMBER", {"1/2"}}},
            {{"TRACKNUMBER", {"3"}}, {"TOTALTRACKS", {"12"}}, {"DISCNUMBER", {"1"}}, {"TOTALDISCS", {"2"}}}},
        {audio_format::wav, "pair.wav", {{"TRACKNUMBER", {"3/12"}}}, {{"TRACKNUMBER", {"3"}}, {"TOTALTRACKS", {"12"}}}},
        // APEv2 keeps the pair in one field as ID3 does, in every container.
        {audio_format::wavpack, "pair.wv", {{"TRACKNUMBER", {"3/12"}}, {"DISCNUMBER", {"1/2"}}},
            {{"TRACKNUMBER", {"3"}}, {"TOTALTRACKS", {"12"}}, {"DISCNUMBER", {"1"}}, {"TOTALDISCS", {"2"}}}},
        {audio_format::musepack, "pair.mpc", {{"TRACKNUMBER", {"3/12"}}},
            {{"TRACKNUMBER", {"3"}}, {"TOTALTRACKS", {"12"}}}},
        {audio_format::mp3, "alone.mp3", {{"TRACKNUMBER", {"01"}}}, {{"TRACKNUMBER", {"01"}}}},
        // Vorbis comments keep each field apart, so a "/" there is part of the value.
        {audio_format::flac, "slash.flac", {{"TRACKNUMBER", {"3/12"}}, {"TRACKTOTAL", {"12"}}},
            {{"TRACKNUMBER", {"3/12"}}, {"TRACKTOTAL", {"12"}}}},
        {audio_format::ogg_vorbis, "slash.ogg", {{"DISCNUMBER", {"01/2"}}}, {{"DISCNUMBER", {"01/2"}}}},
    };
    for (const row& r : rows)
        sample_media::write_audio(music / r.file, r.format, 1, r.written);
    // All rows go through one scan; a failed scan stops the test here, before the rows would each
    // report a track that is not there.
    ASSERT_EQ(run("library scan " + quoted(music) + "\n").status, 0);
    const auto tracks = library();
    for (const row& r : rows) {
        const profile_contents::track* found = track(tracks, music / r.file);
        ASSERT_TRUE(found) << r.file;
        EXPECT_EQ(sorted(found->tags.list()), sorted(r.read)) << r.file;
    }
}

TEST_F(real_inputs_test, an_unreadable_file_is_reported_and_the_scan_goes_on_without_leaving_the_folder)
{
    // Of all that is laid out here only a.flac and sub/b.opus may become tracks. outside.wav and
    // c.mp3 are good audio files, so a scan that followed one of the links would show itself by a
    // higher count.
    const fs::path music = root() / "music";
    fs::create_directories(music / "sub");
    sample_media::write_audio(music / "a.flac", audio_format::flac, 1, {{"TITLE", {"A"}}});
    sample_media::write_audio(music / "sub" / "b.opus", audio_format::opus, 1, {{"TITLE", {"B"}}});
    sample_media::write_audio(root() / "outside.wav", audio_format::wav, 1, {{"TITLE", {"Outside"}}});
    folder.write("music/broken.flac", "not a FLAC stream at all");
    folder.write("music/cover.jpg", "not audio, and not named so");
    // Links: one to a file outside, one to a folder outside, one back to a file inside and one
    // to the folder itself, which would loop.
    fs::create_symlink(root() / "outside.wav", music / "outside-link.wav");
    fs::create_directories(root() / "elsewhere");
    sample_media::write_audio(root() / "elsewhere" / "c.mp3", audio_format::mp3, 1, {{"TITLE", {"C"}}});
    fs::create_directory_symlink(root() / "elsewhere", music / "elsewhere-link");
    fs::create_symlink(music / "a.flac", music / "sub" / "again.flac");
    fs::create_directory_symlink(music, music / "sub" / "loop");

    const player_run scan = run("library scan " + quoted(music) + "\necho after\n");
    EXPECT_EQ(scan.err, (music / "broken.flac").string() + ": not an audio file TagLib can read\n");
    // The four skipped entries are the four links. broken.flac is the one unreadable file, and
    // cover.jpg appears in no count at all. The "after" line shows that the script went on past
    // the unreadable file.
    EXPECT_EQ(scan.out,
        "library scan: 2 audio files read: 2 added, 0 updated, 0 unchanged; 1 unreadable, 0 unreachable, 4 skipped, 0 "
        "gone, 0 moved\n"
        "after\n");
    // An unreadable file is reported but does not make the command fail. A folder that does not
    // exist does: the run at the end of this test exits with 1.
    EXPECT_EQ(scan.status, 0);
    std::vector<std::string> ids;
    for (const auto& t : library())
        ids.push_back(t.id);
    EXPECT_EQ(ids, (std::vector<std::string>{(music / "a.flac").string(), (music / "sub" / "b.opus").string()}));

    const player_run missing = run("library scan " + quoted(root() / "nothing here") + "\n");
    EXPECT_EQ(missing.status, 1);
    // rfind with position 0 asks whether the text begins with this. The leading 1 is the script
    // line the error comes from; the reason after the path is the system's own text and is left
    // out of the comparison.
    EXPECT_EQ(missing.err.rfind("1: library: " + (root() / "nothing here").string() + ": ", 0), 0U) << missing.err;
}

TEST_F(real_inputs_test, a_file_name_from_the_disk_is_reported_printable)
{
    const fs::path music = root() / "music";
    fs::create_directories(music);
    // The name holds a terminal's escape sequence for clearing the screen and a byte that is not
    // valid UTF-8. Printed raw, it would act on the user's terminal; the message has to show both
    // bytes as \x1B and \xFF while the file keeps its name.
    folder.write("music/bad\x1B[2J\xFF.flac", "not a FLAC stream at all");
    const player_run scan = run("library scan " + quoted(music) + "\n");
    EXPECT_EQ(scan.err, (music / "bad\\x1B[2J\\xFF.flac").string() + ": not an audio file TagLib can read\n");
    EXPECT_EQ(scan.status, 0);
}

TEST_F(real_inputs_test, a_file_damaged_since_the_last_scan_is_unreadable_and_not_gone_but_one_now_a_folder_is)
{
    const fs::path music = root() / "music";
    fs::create_directories(music);
    sample_media::write_audio(music / "a.flac", audio_format::flac, 1, {{"TITLE", {"A"}}});
    sample_media::write_audio(music / "b.flac", audio_format::flac, 1, {{"TITLE", {"B"}}});
    ASSERT_EQ(run("library scan " + quoted(music) + "\n").status, 0);

    // The file is still at its path, only not readable as audio. Its track therefore counts as
    // unreadable and is not marked gone, as the file may be restored.
    folder.write("music/a.flac", "not a FLAC stream any more");
    // A file whose name a folder now has is gone all the same.
    fs::remove(music / "b.flac");
    // Something does exist at the track's path, so a plain test for existence would not be enough:
    // the path must lead to a file.
    fs::create_directory(music / "b.flac");
    const player_run rescan = run("library scan " + quoted(music) + "\n");
    EXPECT_EQ(rescan.err,
        (music / "a.flac").string() + ": not an audio file TagLib can read\n" + (music / "b.flac").string()
            + ": gone; its track stays in the library\n");
    EXPECT_EQ(rescan.out,
        "library scan: 0 audio files read: 0 added, 0 updated, 0 unchanged; 1 unreadable, 0 unreachable, 0 skipped, 1 "
        "gone, 0 moved\n");
    EXPECT_EQ(rescan.status, 0);
    // Neither case removes a track: the one marked gone stays in the library beside the one whose
    // file is damaged.
    EXPECT_EQ(library().size(), 2U);
}

TEST_F(real_inputs_test, a_rescan_adds_new_files_updates_changed_ones_and_keeps_the_track_of_one_gone)
{
    const fs::path music = root() / "music";
    fs::create_directories(music);
    sample_media::write_audio(music / "a.mp3", audio_format::mp3, 2, {{"TITLE", {"Old"}}});
    sample_media::write_audio(music / "b.ogg", audio_format::ogg_vorbis, 2, {{"TITLE", {"B"}}});
    sample_media::write_audio(music / "same.wav", audio_format::wav, 2, {{"TITLE", {"Same"}}});
    // The playlist is filled in the same run as the first scan, so P holds a.mp3 and b.ogg before
    // one is changed and the other deleted.
    ASSERT_EQ(run("library scan " + quoted(music) + "\nplaylist new P\nplaylist add P " + quoted(music / "a.mp3") + " "
                  + quoted(music / "b.ogg") + "\n")
                  .status,
        0);

    sample_media::write_audio(music / "a.mp3", audio_format::mp3, 3, {{"TITLE", {"New"}}});
    fs::remove(music / "b.ogg");
    sample_media::write_audio(music / "c.m4a", audio_format::mp4, 1, {{"TITLE", {"C"}}});
    const player_run rescan = run("library scan " + quoted(music) + "\nshow P\n");
    EXPECT_EQ(rescan.err, (music / "b.ogg").string() + ": gone; its track stays in the library\n");
    // The three files read are c.m4a, added, a.mp3, updated, and same.wav, unchanged. b.ogg is not
    // read but counted as gone, and its line in the playlist ends with the word gone.
    EXPECT_EQ(rescan.out,
        "library scan: 3 audio files read: 1 added, 1 updated, 1 unchanged; 0 unreadable, 0 unreachable, 0 skipped, 1 "
        "gone, 0 moved\n"
        "0\t"
            + (music / "a.mp3").string() + "\n1\t" + (music / "b.ogg").string() + "\tgone\n");
    EXPECT_EQ(rescan.status, 0);
    const auto tracks = library();
    // Four tracks for three files: the track of the deleted b.ogg is kept beside the others.
    ASSERT_EQ(tracks.size(), 4U);
    const profile_contents::track* changed = track(tracks, music / "a.mp3");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->tags.list(), (tag_list{{"TITLE", {"New"}}}));
    EXPECT_GT(changed->length, 2.9);
    EXPECT_TRUE(track(tracks, music / "b.ogg"));
    EXPECT_TRUE(track(tracks, music / "c.m4a"));
}

TEST_F(real_inputs_test, library_show_and_export_mark_the_entries_whose_file_is_gone)
{
    const fs::path music = root() / "music";
    fs::create_directories(music);
    sample_media::write_audio(music / "a.flac", audio_format::flac, 2,
        {{"TITLE", {"A"}}, {"ARTIST", {"X"}}, {"ALBUM", {"Y"}}, {"TRACKNUMBER", {"1"}}, {"DISCNUMBER", {"1"}}});
    sample_media::write_audio(music / "b.flac", audio_format::flac, 3, {{"TITLE", {"B"}}});
    // The track "typed" is made by a script command and has no file, so no scan may mark it gone.
    // It stands in P as the third item, to be compared with b.flac, whose file was there once.
    ASSERT_EQ(run("library scan " + quoted(music) + "\ntrack typed length=1\nplaylist new P\nplaylist add P "
                  + quoted(music / "a.flac") + " " + quoted(music / "b.flac") + " typed\n")
                  .status,
        0);

    fs::remove(music / "b.flac");
    const std::string a = (music / "a.flac").string();
    const std::string b = (music / "b.flac").string();
    const player_run after =
        run("library scan " + quoted(music) + "\nlibrary\nshow P\nexport P " + quoted(root() / "p.m3u") + "\n");
    // Each library line has the id, the length, five tag columns and then the mark. Empty tags
    // keep their tabs, so "gone" stands in the eighth column for b.flac although four of its five
    // tag columns are empty.
    EXPECT_EQ(after.out,
        "library scan: 1 audio files read: 0 added, 0 updated, 1 unchanged; 0 unreadable, 0 unreachable, 0 skipped, 1 "
        "gone, 0 moved\n"
            + a + "\t2\tA\tX\tY\t1\t1\n" + b + "\t3\tB\t\t\t\t\tgone\ntyped\t1\t\t\t\t\t\n0\t" + a + "\n1\t" + b
            + "\tgone\n2\ttyped\n");
    EXPECT_EQ(after.err,
        b + ": gone; its track stays in the library\n" + (root() / "p.m3u").string()
            + ": 1 entry names no file; each is written after a \"# gone: no file at this path\" line\n");
    EXPECT_EQ(after.status, 0);
    // The comment line stands right before the entry it is about. The text after the length is
    // "artist - title" when both are known, the title alone for b.flac and nothing for the typed
    // track, which also gets no gone line.
    EXPECT_EQ(folder.read("p.m3u"),
        "#EXTM3U\n#EXTINF:2,X - A\n" + a + "\n# gone: no file at this path\n#EXTINF:3,B\n" + b
            + "\n#EXTINF:1,\ntyped\n");
}

TEST_F(real_inputs_test, the_scan_shows_its_progress_on_a_terminal_only)
{
    const fs::path music = root() / "music";
    fs::create_directories(music);
    sample_media::write_audio(music / "a.wav", audio_format::wav, 1, {{"TITLE", {"A"}}});
    const std::string script = "library scan " + quoted(music) + "\n";
    // The third argument gives the player a terminal as its standard error. Its output may carry
    // carriage returns and later progress lines, so the checks look for pieces of it and not for
    // the whole text.
    const player_run on_terminal = run(script, {}, true);
    EXPECT_EQ(on_terminal.status, 0);
    // The walk's count first, then the files read of those found.
    EXPECT_EQ(on_terminal.err.find("\rscanning: 0 files found"), 0U) << on_terminal.err;
    EXPECT_NE(on_terminal.err.find("\rscanning: 1 of 1 files read"), std::string::npos) << on_terminal.err;
    // Without the profile the second run is a first scan again and has the same work to do, so its
    // silence comes from standard error being a file and not from an unchanged folder.
    fs::remove_all(profile());
    const player_run on_file = run(script);
    EXPECT_EQ(on_file.status, 0);
    EXPECT_EQ(on_file.err, "");
}

// The five key fields of a song, and one more.
tag_list song(const std::string& title)
{
    // Title aside, all songs share the same fields. Two files made with one title and one length
    // therefore look like the same song to a scan, and files with different titles do not; the
    // tests of moves build on both.
    return {{"TITLE", {title}}, {"ARTIST", {"The Trail"}}, {"ALBUM", {"Night Songs"}}, {"TRACKNUMBER", {"1"}},
        {"DISCNUMBER", {"1"}}, {"GENRE", {"Jazz"}}};
}

// The summary line of a scan, with the counts that are not zero named.
std::string summary(std::size_t read, std::size_t added, std::size_t updated, std::size_t unchanged,
    std::size_t unreadable = 0, std::size_t unreachable = 0, std::size_t skipped = 0, std::size_t gone = 0,
    std::size_t moved = 0)
{
    // All nine counts are printed, zero or not, and the arguments stand in the order of the text.
    // summary(3, 0, 0, 1, 0, 0, 0, 0, 2) means three files read, one unchanged and two moved: a
    // moved file counts as read but not as added.
    return "library scan: " + std::to_string(read) + " audio files read: " + std::to_string(added) + " added, "
        + std::to_string(updated) + " updated, " + std::to_string(unchanged) + " unchanged; "
        + std::to_string(unreadable) + " unreadable, " + std::to_string(unreachable) + " unreachable, "
        + std::to_string(skipped) + " skipped, " + std::to_string(gone) + " gone, " + std::to_string(moved)
        + " moved\n";
}

std::vector<std::string> ids_of(const std::vector<profile_contents::track>& tracks)
{
    // Keeps the library's own order, so a comparison with a list also checks where each track
    // stands.
    std::vector<std::string> ids;
    for (const auto& t : tracks)
        ids.push_back(t.id);
    return ids;
}

TEST_F(real_inputs_test, a_renamed_or_moved_file_takes_its_track_and_playlist_items_with_it)
{
    const fs::path music = root() / "music";
    fs::create_directories(music / "Album");
    sample_media::write_audio(music / "01 dusk.flac", audio_format::flac, 2, song("Dusk"));
    sample_media::write_audio(music / "02 bus.mp3", audio_format::mp3, 2, song("Bus"));
    sample_media::write_audio(music / "03 stay.ogg", audio_format::ogg_vorbis, 2, song("Stay"));
    ASSERT_EQ(run("library scan " + quoted(music) + "\nplaylist new P\nplaylist add P " + quoted(music / "01 dusk.flac")
                  + " " + quoted(music / "02 bus.mp3") + " " + quoted(music / "03 stay.ogg") + "\n")
                  .status,
        0);

    // Renamed by a tagger, and moved into an album's folder.
    fs::rename(music / "01 dusk.flac", music / "Dusk.flac");
    // Neither rename touches tags, length or inode. The first changes the name in the same folder,
    // the second the folder under the same name, and each track must follow its file.
    fs::rename(music / "02 bus.mp3", music / "Album" / "02 bus.mp3");
    const player_run rescan = run("library scan " + quoted(music) + "\nshow P\n");
    EXPECT_EQ(rescan.err, "");
    EXPECT_EQ(rescan.status, 0);
    // Moved files are named on lines before the summary and are neither added nor updated nor
    // gone. The playlist shows the new paths at the old places 0 and 1.
    EXPECT_EQ(rescan.out,
        "moved: " + (music / "01 dusk.flac").string() + " -> " + (music / "Dusk.flac").string()
            + "\nmoved: " + (music / "02 bus.mp3").string() + " -> " + (music / "Album" / "02 bus.mp3").string() + "\n"
            + summary(3, 0, 0, 1, 0, 0, 0, 0, 2) + "0\t" + (music / "Dusk.flac").string() + "\n1\t"
            + (music / "Album" / "02 bus.mp3").string() + "\n2\t" + (music / "03 stay.ogg").string() + "\n");
    const auto tracks = library();
    // Moved tracks keep their places in the library. Sorted anew by path, "Album/02 bus.mp3" would
    // come before "Dusk.flac"; here it stays second.
    EXPECT_EQ(ids_of(tracks),
        (std::vector<std::string>{(music / "Dusk.flac").string(), (music / "Album" / "02 bus.mp3").string(),
            (music / "03 stay.ogg").string()}));
    for (const auto& t : tracks)
        EXPECT_FALSE(t.gone) << t.id;
}

TEST_F(real_inputs_test, a_track_of_another_folder_moves_to_its_copy_when_its_drive_is_gone)
{
    // The drive's tracks are outside the folder scanned now: their files do not exist, wherever
    // they were, so the copies take them.
    const fs::path drive = root() / "drive";
    const fs::path copies = root() / "copies";
    fs::create_directories(drive);
    fs::create_directories(copies);
    sample_media::write_audio(drive / "dusk.flac", audio_format::flac, 2, song("Dusk"));
    ASSERT_EQ(run("library scan " + quoted(drive) + "\n").status, 0);
    // A copy has an inode of its own, so only the tags and the length can tell that this is the
    // same song. The copy is made before the drive goes, and only then does the old track's file
    // cease to exist.
    fs::copy(drive / "dusk.flac", copies / "dusk.flac");
    fs::remove_all(drive);
    const player_run scan = run("library scan " + quoted(copies) + "\n");
    EXPECT_EQ(scan.out,
        "moved: " + (drive / "dusk.flac").string() + " -> " + (copies / "dusk.flac").string() + "\n"
            + summary(1, 0, 0, 0, 0, 0, 0, 0, 1));
    // One track is left, under the new path: the old one was carried over and no second one added
    // beside it.
    EXPECT_EQ(ids_of(library()), (std::vector<std::string>{(copies / "dusk.flac").string()}));
}

TEST_F(real_inputs_test, with_two_candidates_nothing_moves_and_the_summary_lists_them)
{
    const fs::path music = root() / "music";
    fs::create_directories(music);
    // `before` are the files of the first scan and `after` those the second scan finds in their
    // place, all with the same tags and length. With one on each side it would be a move; a second
    // on either side leaves no way to choose.
    struct row {
        const char* what;
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    const row rows[] = {
        {"one gone track, two files like it", {"a.flac"}, {"x.flac", "y.flac"}},
        {"two gone tracks, one file like them", {"a.flac", "b.flac"}, {"x.flac"}},
    };
    for (const row& r : rows) {
        // Both the profile and the music are cleared, as tracks left from the first case would be
        // further candidates in the second.
        fs::remove_all(profile());
        fs::remove_all(music);
        fs::create_directories(music);
        for (const std::string& name : r.before)
            sample_media::write_audio(music / name, audio_format::flac, 2, song("Dusk"));
        ASSERT_EQ(run("library scan " + quoted(music) + "\n").status, 0) << r.what;
        // All new files are copied from the first old one, so this has to happen before the old
        // files are removed below.
        for (const std::string& name : r.after)
            fs::copy(music / r.before.front(), music / name);
        for (const std::string& name : r.before)
            fs::remove(music / name);
        const player_run rescan = run("library scan " + quoted(music) + "\n");
        std::string listed;
        std::string gone;
        for (const std::string& old : r.before) {
            // Each pair of an old track and a new file gets a line of its own. The first case
            // gives a to x and a to y, the second a to x and b to x; the outer loop over the old
            // tracks sets the order.
            for (const std::string& name : r.after)
                listed += "not moved: " + (music / old).string() + " -> " + (music / name).string()
                    + ": more than one track or file has the same tags and length\n";
            gone += (music / old).string() + ": gone; its track stays in the library\n";
        }
        // As nothing moves, every new file is added and every old track counted as gone. The
        // listed pairs go to standard output before the summary, and the gone lines to standard
        // error.
        EXPECT_EQ(rescan.out, listed + summary(r.after.size(), r.after.size(), 0, 0, 0, 0, 0, r.before.size()))
            << r.what;
        EXPECT_EQ(rescan.err, gone) << r.what;
        const auto tracks = library();
        // Both cases end with three tracks: one old and two new, or two old and one new.
        EXPECT_EQ(tracks.size(), r.before.size() + r.after.size()) << r.what;
        for (const std::string& old : r.before) {
            const profile_contents::track* kept = track(tracks, music / old);
            ASSERT_TRUE(kept) << r.what;
            EXPECT_TRUE(kept->gone) << r.what;
        }
    }
}

TEST_F(real_inputs_test, a_move_an_earlier_scan_split_is_joined_and_the_playlists_name_the_file_there)
{
    // Before gone tracks were known, a scan after a rename added the new path beside the old:
    // a library.tsv of that player, both tracks without the scan's fields.
    const fs::path music = root() / "music";
    fs::create_directories(music);
    sample_media::write_audio(music / "new name.flac", audio_format::flac, 2, song("Dusk"));
    ASSERT_EQ(run("library scan " + quoted(music) + "\n").status, 0);
    // Takes a real scan's track, with the tags and length the player itself read, drops its stamp
    // and doubles it under the old path. That gives two tracks that agree in all but their ids, of
    // which only one has a file.
    profile_contents::track there = library().front();
    there.stamp.reset();
    profile_contents::track moved_from = there;
    moved_from.id = (music / "old name.flac").string();
    const std::string new_id = there.id;
    // Called wherever these tests rewrite a profile file by hand as a whole and valid one. The
    // test that cuts devices.tsv short leaves the call out, and there the player refuses the file
    // as cut.
    profile_records::forget_marks(folder.path() / "profile");
    folder.write("profile/library.tsv", profile::library_text({moved_from, there}));
    // P names the song twice, once by each path. After the join both items have to name the path
    // that exists.
    folder.write("profile/playlists.tsv", "P\t-" + moved_from.id + "\t+" + new_id + "\n");
    profile_damage damage;
    // Checks the file made by hand before the player gets it, so that a mistake in the setup shows
    // here and not as a strange result of the scan.
    ASSERT_EQ(profile::read_library(folder.read("profile/library.tsv"), damage).size(), 2U);
    ASSERT_TRUE(damage.empty());

    const player_run rescan = run("library scan " + quoted(music) + "\nshow P\n");
    EXPECT_EQ(rescan.err, "");
    // The file counts as unchanged and the old track as moved, so one file read gives a 1 in two
    // places. Both items of P now show the same path, as joining tracks does not thin out an
    // ordinary playlist.
    EXPECT_EQ(rescan.out,
        "moved: " + (music / "old name.flac").string() + " -> " + new_id + "\n" + summary(1, 0, 0, 1, 0, 0, 0, 0, 1)
            + "0\t" + new_id + "\n1\t" + new_id + "\n");
    const auto tracks = library();
    ASSERT_EQ(ids_of(tracks), (std::vector<std::string>{new_id}));
    // Brought over: the track now has its file's stamp.
    EXPECT_TRUE(tracks.front().stamp);
}

TEST_F(real_inputs_test, a_gone_track_is_not_joined_to_a_file_that_cannot_be_read_now)
{
    // Two copies of one song; one is deleted and the other damaged: the damaged file's track is
    // not known to be the song any more, so the gone one stays gone rather than join it.
    const fs::path music = root() / "music";
    fs::create_directories(music);
    sample_media::write_audio(music / "a.flac", audio_format::flac, 2, song("Dusk"));
    sample_media::write_audio(music / "b.flac", audio_format::flac, 2, song("Dusk"));
    ASSERT_EQ(run("library scan " + quoted(music) + "\n").status, 0);
    fs::remove(music / "a.flac");
    folder.write("music/b.flac", "not a FLAC stream any more");
    const player_run rescan = run("library scan " + quoted(music) + "\n");
    // One unreadable, one gone and no line about a move, neither "moved" nor "not moved". The tags
    // still kept for b.flac agree with a.flac's, but they describe what the file was before it was
    // damaged.
    EXPECT_EQ(rescan.out, summary(0, 0, 0, 0, 1, 0, 0, 1));
    EXPECT_EQ(rescan.err,
        (music / "b.flac").string() + ": not an audio file TagLib can read\n" + (music / "a.flac").string()
            + ": gone; its track stays in the library\n");
    EXPECT_EQ(library().size(), 2U);
}

TEST_F(real_inputs_test, a_gone_track_stays_for_its_playlists_but_no_device_play_goes_to_it)
{
    const fs::path music = root() / "music";
    fs::create_directories(music);
    sample_media::write_audio(music / "dusk.flac", audio_format::flac, 3, song("Dusk"));
    sample_media::write_audio(music / "stay.flac", audio_format::flac, 3, song("Stay"));
    // A device play gives the five key fields and a time after the @, in the units of host_time():
    // this number is 1714551000 in Unix seconds. The local play of stay.flac, run to its end, then
    // makes the waiting plays enter the history.
    const std::string plays = "device TITLE=Dusk \"ARTIST=The Trail\" \"ALBUM=Night Songs\" TRACKNUMBER=1 "
                              "DISCNUMBER=1 @133590246000000000\nplay "
        + quoted(music / "stay.flac") + "\nwait 3\nstop end\nshow History\n";
    struct row {
        const char* what;
        bool remove;
        std::string history;
    };
    const row rows[] = {
        {"file there: the play is credited", false,
            "0\t" + (music / "dusk.flac").string() + "\n1\t" + (music / "stay.flac").string() + "\n"},
        {"file gone: the play matches nothing", true, "0\t" + (music / "stay.flac").string() + "\n"},
    };
    // The first scan of each round runs before the settings, with the song's file in place. The
    // second run starts with those settings, scans again and only then receives the device play,
    // so the mark is already set when the play is matched.
    for (const row& r : rows) {
        fs::remove_all(profile());
        // Written again in each round, since a round may have removed it; stay.flac is never
        // removed and needs no second writing.
        sample_media::write_audio(music / "dusk.flac", audio_format::flac, 3, song("Dusk"));
        ASSERT_EQ(run("library scan " + quoted(music) + "\n").status, 0);
        if (r.remove)
            fs::remove(music / "dusk.flac");
        const player_run result = run(managing + "library scan " + quoted(music) + "\n" + plays);
        EXPECT_EQ(result.status, 0) << r.what << result.err;
        // Everything up to the first line end is the scan's summary. Its counts differ between the
        // cases, so it is dropped and only the history compared.
        EXPECT_EQ(result.out.substr(result.out.find('\n') + 1), r.history) << r.what;
    }
}

TEST_F(real_inputs_test, an_empty_or_missing_folder_marks_nothing_gone_and_says_so)
{
    const fs::path drive = root() / "drive";
    fs::create_directories(drive);
    sample_media::write_audio(drive / "dusk.flac", audio_format::flac, 2, song("Dusk"));
    ASSERT_EQ(run("library scan " + quoted(drive) + "\n").status, 0);
    // Compared byte for byte after each of the three scans below, so that not only the marks but
    // the whole saved library must stay as it was.
    const std::string saved = folder.read("profile/library.tsv");

    // The drive unmounted: its mount point is an empty folder.
    fs::remove(drive / "dusk.flac");
    const player_run empty = run("library scan " + quoted(drive) + "\n");
    // An empty folder is not an error and the command succeeds, though with a warning. Only a
    // folder that does not exist makes it fail, as in the last step of this test.
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.err,
        drive.string()
            + ": empty, while the library holds 1 track under it (a drive not mounted?): nothing is "
              "marked gone or moved\n");
    EXPECT_EQ(empty.out, summary(0, 0, 0, 0));
    EXPECT_EQ(folder.read("profile/library.tsv"), saved);

    // A stray file or folder in the mount point while the drive is away: still no audio file.
    folder.write("drive/.hidden", "");
    fs::create_directories(drive / "lost+found");
    // The contents are a real WAV stream, but the name says .txt. Files are chosen by their
    // extension, so the folder still holds no audio file and the warning is the second form, not
    // "empty".
    sample_media::write_audio(drive / "lost+found" / "notes.txt", audio_format::wav, 1, {});
    const player_run stray = run("library scan " + quoted(drive) + "\n");
    EXPECT_EQ(stray.err,
        drive.string()
            + ": holds no audio file, while the library holds 1 track under it (a drive not mounted?): nothing is "
              "marked gone or moved\n");
    EXPECT_EQ(folder.read("profile/library.tsv"), saved);
    fs::remove_all(drive);
    fs::create_directories(drive);

    fs::remove(drive);
    const player_run missing = run("library scan " + quoted(drive) + "\n");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("nothing is marked gone or moved"), std::string::npos) << missing.err;
    EXPECT_EQ(folder.read("profile/library.tsv"), saved);
}

TEST_F(real_inputs_test, a_typed_track_is_never_gone)
{
    const fs::path music = root() / "music";
    fs::create_directories(music);
    sample_media::write_audio(music / "dusk.flac", audio_format::flac, 2, song("Dusk"));
    // The second scan is the real question: only after the first one is the library a scanned one,
    // in which a track without a file might be taken for a lost one. The id "t1" names no path.
    const player_run scan =
        run("track t1 TITLE=Typed length=3\nlibrary scan " + quoted(music) + "\nlibrary scan " + quoted(music) + "\n");
    EXPECT_EQ(scan.err, "");
    const auto tracks = library();
    ASSERT_EQ(ids_of(tracks), (std::vector<std::string>{"t1", (music / "dusk.flac").string()}));
    EXPECT_FALSE(tracks.front().gone);
}

TEST_F(real_inputs_test, files_without_audio_are_unreadable_and_a_junk_track_of_an_earlier_scan_is_gone)
{
    const fs::path music = root() / "music";
    fs::create_directories(music);
    std::string noise;
    // Fixed pseudo-random bytes from 0 to 250, beginning 13, 151, so that each run tests the same
    // noise and a failure can be repeated.
    for (int i = 0; i < 4096; ++i)
        noise += static_cast<char>((i * 7919 + 13) % 251);
    const std::vector<std::string> names = {"empty.mp3", "empty.wav", "empty.aiff", "empty.wv", "empty.mpc",
        "empty.ape", "noise.mp3", "noise.wav", "noise.aiff", "noise.wv", "noise.mpc", "noise.ape"};
    // The beginning of the name picks the contents: nothing at all for the "empty" files, and the
    // same 4096 bytes for every "noise" file, so each format's reader meets both.
    for (const std::string& name : names)
        folder.write("music/" + name, name.starts_with("empty") ? "" : noise);
    // A Musepack header that claims 27 hours in a few bytes.
    std::string long_mpc = sample_media::silent_audio(audio_format::musepack, 1).substr(0, 60);
    long_mpc[4] = '\xFF';
    long_mpc[5] = '\xFF';
    long_mpc[6] = '\x01';
    folder.write("music/long.mpc", long_mpc);
    const player_run scan = run("library scan " + quoted(music) + "\n");
    EXPECT_EQ(scan.status, 0);
    std::size_t reported = 0;
    for (const std::string& line : {scan.err}) {
        // Counts line ends: find moves to the next one and the step goes past it. The total has to
        // be 13, one line for each of the twelve names and one for long.mpc.
        for (std::size_t at = 0; (at = line.find('\n', at)) != std::string::npos; ++at)
            ++reported;
    }
    EXPECT_EQ(reported, names.size() + 1) << scan.err;
    EXPECT_NE(scan.err.find((music / "long.mpc").string() + ": not audio: "), std::string::npos) << scan.err;
    // The length claimed and the size of the file together give the bit rate, and that is what the
    // message names as the reason.
    EXPECT_NE(scan.err.find("under 1 kbit/s"), std::string::npos) << scan.err;
    EXPECT_EQ(scan.out, summary(0, 0, 0, 0, names.size() + 1));
    EXPECT_EQ(library().size(), 0U);

    // A player before these rules took noise.wav as a track. The rules changing leave it as it is
    // while the file is the one that scan took; a file changed since and refused is gone.
    struct row {
        const char* what;
        std::string stamp;
        bool gone;
    };
    // 4096 is the true size of noise.wav, so the second row's stamp agrees with the file in
    // everything but the rules; 4000 stands for a file that was changed after the scan. Only that
    // one is marked gone.
    const row rows[] = {
        {"a track of a player before the stamps", "", false},
        {"the same file, read under older rules", "\t=size=4096\t=mtime=M\t=ctime=C\t=rules=0", false},
        {"a file changed since", "\t=size=4000\t=mtime=M\t=ctime=C\t=rules=0", true},
    };
    struct stat status {};
    ASSERT_EQ(stat((music / "noise.wav").c_str(), &status), 0);
    // Seconds and nanoseconds in one number. The LL makes the product 64 bits wide on every
    // platform, as a present-day time in nanoseconds does not fit 32.
    const auto ns = [](const timespec& t) { return std::to_string(t.tv_sec * 1000000000LL + t.tv_nsec); };
    for (const row& r : rows) {
        std::string stamp = r.stamp;
        if (!stamp.empty()) {
            // The capital M and C are the only capitals in the template, so the first one found is
            // the placeholder and not a letter of "mtime" or "ctime". The real times must go in,
            // or the second row would look like a changed file as well.
            stamp.replace(stamp.find('M'), 1, ns(status.st_mtim));
            stamp.replace(stamp.find('C'), 1, ns(status.st_ctim));
        }
        profile_records::forget_marks(folder.path() / "profile");
        folder.write("profile/library.tsv", (music / "noise.wav").string() + "\t0" + stamp + "\tTITLE=Junk\n");
        const player_run rescan = run("library scan " + quoted(music) + "\n");
        const std::string said = (music / "noise.wav").string()
            + (r.gone ? ": gone, as it holds no audio; its track stays in the library\n"
                      : ": its track stays as an earlier scan read it, the file unchanged since\n");
        EXPECT_NE(rescan.err.find(said), std::string::npos) << r.what << rescan.err;
        // The thirteen files are unreadable under each row; only the gone count changes. The track
        // stays in the library in all three.
        EXPECT_EQ(rescan.out, summary(0, 0, 0, 0, names.size() + 1, 0, 0, r.gone ? 1 : 0)) << r.what;
        const auto tracks = library();
        ASSERT_EQ(tracks.size(), 1U) << r.what;
        EXPECT_EQ(tracks.front().gone, r.gone) << r.what;
    }
}

TEST_F(real_inputs_test, every_entry_is_accounted_for_other_formats_links_and_what_cannot_be_reached)
{
    const fs::path music = root() / "music";
    fs::create_directories(music / "dsd");
    sample_media::write_audio(music / "a.flac", audio_format::flac, 1, {{"TITLE", {"A"}}});
    // These formats are counted apart by extension in lower case: one.dsf and two.DSF together
    // give "2 .dsf". The four files after them, which are no audio by name, are in no count.
    for (const char* name : {"dsd/one.dsf", "dsd/two.DSF", "dsd/three.dff", "adts.aac", "b.tak"})
        folder.write(std::string("music/") + name, "audio TagLib has no reader for");
    for (const char* name : {"cover.jpg", "album.cue", "notes.txt", "no extension"})
        folder.write(std::string("music/") + name, "not audio");
    // A link to nothing and two links that point at each other make the three skipped entries. The
    // ring would never resolve, so the walk must not try to follow it to an end.
    fs::create_symlink(root() / "nothing", music / "dangling.flac");
    fs::create_symlink(music / "ring-b", music / "ring-a");
    fs::create_symlink(music / "ring-a", music / "ring-b");
    // A folder nested past the system's limit on a path's length.
    fs::path deep = music / "deep";
    fs::create_directories(deep);
    const std::string long_name(200, 'd');
    // Each folder is made relative to a descriptor of the one above, as a full path this long
    // could not be handed to the system. A level adds 201 characters, the name and its slash: from
    // a start of 60, twenty-one levels reach 4281.
    int fd = open(deep.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::size_t length = deep.string().size();
    while (length <= 4200) {
        ASSERT_EQ(mkdirat(fd, long_name.c_str(), 0755), 0);
        const int inner = openat(fd, long_name.c_str(), O_RDONLY | O_DIRECTORY);
        // The outer descriptor is closed once the inner one is open, so only one is held at a time
        // however deep the nesting goes.
        close(fd);
        ASSERT_GE(inner, 0);
        fd = inner;
        length += 1 + long_name.size();
    }
    close(fd);

    const player_run scan = run("library scan " + quoted(music) + "\n");
    EXPECT_EQ(scan.status, 0);
    EXPECT_NE(scan.err.find("File name too long"), std::string::npos) << scan.err;
    // Exactly one line and one unreachable entry: the walk reports the point where the path grows
    // too long and goes on with the rest, so a.flac is still read.
    EXPECT_EQ(std::count(scan.err.begin(), scan.err.end(), '\n'), 1) << scan.err;
    EXPECT_EQ(scan.out,
        "library scan: 1 audio files read: 1 added, 0 updated, 0 unchanged; 0 unreadable, 1 unreachable, 3 skipped, "
        "0 gone, 0 moved; 5 in formats TagLib cannot read (1 .aac, 1 .dff, 2 .dsf, 1 .tak)\n");
    // The deep folders hold nothing: the long path is refused by the system itself.
    std::error_code ignored;
    // The form with an error code does not throw when the removal fails, so tidying up cannot turn
    // a passed test into a failed one.
    fs::remove_all(deep, ignored);
}

TEST_F(real_inputs_test, every_file_of_a_folder_listed_but_not_entered_is_reported)
{
    const fs::path music = root() / "music";
    fs::create_directories(music / "locked");
    sample_media::write_audio(music / "a.flac", audio_format::flac, 1, {{"TITLE", {"A"}}});
    sample_media::write_audio(music / "locked" / "b.flac", audio_format::flac, 1, {{"TITLE", {"B"}}});
    sample_media::write_audio(music / "locked" / "c.mp3", audio_format::mp3, 1, {{"TITLE", {"C"}}});
    // Read without search permission lets the names be listed while no file in the folder can be
    // opened. Each file is then known and gets its own line; the folder "shut" gives no names and
    // so gets one line for itself.
    fs::permissions(music / "locked", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // And one that cannot even be listed.
    fs::create_directories(music / "shut");
    sample_media::write_audio(music / "shut" / "d.flac", audio_format::flac, 1, {{"TITLE", {"D"}}});
    fs::permissions(music / "shut", fs::perms::none);
    // As root the permissions would not hold: the player then runs as nobody.
    fs::create_directories(profile());
    // The player may run as another user, who has to read the script and the media and save the
    // profile. The profile folder is therefore made beforehand and both folders are opened to
    // everyone.
    fs::permissions(profile(), fs::perms::all);
    fs::permissions(root(), fs::perms::all);
    // Only as root is a copy for nobody needed, so only then is it tried and the test skipped if
    // it fails. The permissions are given back before the skip, because it returns at once and the
    // scratch folder has to be removable.
    if (std::string why; geteuid() == 0 && player_for_nobody(why).empty()) {
        fs::permissions(music / "locked", fs::perms::owner_all);
        fs::permissions(music / "shut", fs::perms::owner_all);
        GTEST_SKIP() << why;
    }
    const player_run scan = run("library scan " + quoted(music) + "\n", {}, false, geteuid() == 0);
    // Given back before the checks, so that the folders can be cleared away whatever the checks
    // say.
    fs::permissions(music / "locked", fs::perms::owner_all);
    fs::permissions(music / "shut", fs::perms::owner_all);
    EXPECT_EQ(scan.err,
        (music / "locked" / "b.flac").string() + ": Permission denied\n" + (music / "locked" / "c.mp3").string()
            + ": Permission denied\n" + (music / "shut").string() + ": cannot read the folder: Permission denied\n");
    // The three unreachable entries are b.flac, c.mp3 and the folder shut. d.flac is not counted,
    // since its name could not be seen.
    EXPECT_EQ(scan.out, summary(1, 1, 0, 0, 0, 3));
}

// Past a thousand printed bytes a path loses its middle, for every command: the reason after it
// is always shown, whether the command's message is its own or a library's.
TEST_F(real_inputs_test, a_long_path_never_hides_why_a_command_failed)
{
    fs::path missing = root();
    // Five names of 220 letters make 1105 characters with their slashes, past the thousand, while
    // each name alone stays below the usual limit of 255. The reason for each failure is therefore
    // the folder and not a name too long.
    for (const char part : {'a', 'b', 'c', 'd', 'e'})
        missing /= std::string(220, part);
    struct row {
        std::string line;
        std::string ending;
    };
    // Each ending has the last letters of the path and the whole reason after it, so it proves
    // that the cut was made in the middle. The three commands report through different code: scan,
    // device and export.
    const std::vector<row> rows = {
        {"library scan " + quoted(missing), "eee: No such file or directory; nothing is marked gone or moved"},
        {"device ipod " + quoted(missing), "eee: not a folder"},
        {"export P " + quoted(missing / "x.m3u"), "eee/x.m3u: its folder does not exist"},
    };
    std::string script = "playlist new P\n";
    for (const row& r : rows)
        script += r.line + "\n";
    const player_run result = run(script);
    EXPECT_EQ(result.status, 1);
    std::istringstream lines(result.err);
    std::string line;
    // Each command fails alone and the script goes on, so standard error has one line for each
    // row, in the script's order.
    for (const row& r : rows) {
        ASSERT_TRUE(std::getline(lines, line)) << result.err;
        EXPECT_TRUE(line.ends_with(r.ending)) << line;
        EXPECT_NE(line.find("..."), std::string::npos) << line;
        // A thousand for the shortened path and a hundred for the line number, the command's name
        // and the reason.
        EXPECT_LE(line.size(), 1000 + 100U) << line;
    }
}

TEST_F(real_inputs_test, upper_case_extensions_fractions_of_a_second_and_name_order)
{
    const fs::path music = root() / "music";
    fs::create_directories(music / "b folder");
    // Made out of order: the library lists a folder's files by name all the same.
    sample_media::write_audio_bytes(music / "z.WAV", sample_media::silent_wav_frames(12000), {{"TITLE", {"Z"}}});
    sample_media::write_audio(music / "B.MP3", audio_format::mp3, 1, {{"TITLE", {"B"}}});
    sample_media::write_audio(music / "b folder" / "x.Flac", audio_format::flac, 1, {{"TITLE", {"X"}}});
    sample_media::write_audio(music / "a.flac", audio_format::flac, 1, {{"TITLE", {"A"}}});
    sample_media::write_audio_bytes(music / "c.wav", sample_media::silent_wav_frames(8001), {{"TITLE", {"C"}}});
    const player_run scan = run("library scan " + quoted(music) + "\n");
    EXPECT_EQ(scan.err, "");
    EXPECT_EQ(scan.out, summary(5, 5, 0, 0));
    const auto tracks = library();
    // The order is by bytes: the capital B comes before the small a, and "b folder" stands between
    // a.flac and c.wav, so a folder is sorted among the files beside it. The file in it comes at
    // the folder's place.
    EXPECT_EQ(ids_of(tracks),
        (std::vector<std::string>{(music / "B.MP3").string(), (music / "a.flac").string(),
            (music / "b folder" / "x.Flac").string(), (music / "c.wav").string(), (music / "z.WAV").string()}));
    ASSERT_EQ(tracks.size(), 5U);
    EXPECT_EQ(tracks[4].length, 1.5);
    // 8001 frames at 8 kHz: 1.000125 s, which TagLib gives to the millisecond.
    EXPECT_EQ(tracks[3].length, 1.0);

    // Only its length changed: the same tags on a longer stream.
    sample_media::write_audio_bytes(music / "z.WAV", sample_media::silent_wav_frames(14000), {{"TITLE", {"Z"}}});
    // 14000 frames at 8 kHz are 1.75 seconds. The title is the old one, so the one updated track
    // shows that a new length alone is enough.
    const player_run rescan = run("library scan " + quoted(music) + "\n");
    EXPECT_EQ(rescan.out, summary(5, 0, 1, 4));
    EXPECT_EQ(library()[4].length, 1.75);
}

TEST_F(real_inputs_test, a_rescan_reads_again_only_a_changed_file_or_one_read_under_older_rules)
{
    const fs::path music = root() / "music";
    fs::create_directories(music);
    sample_media::write_audio(music / "a.flac", audio_format::flac, 1, {{"TITLE", {"A"}}});
    ASSERT_EQ(run("library scan " + quoted(music) + "\n").status, 0);
    // The scan writes rules number 1 today, so the 0 set by hand below counts as older. If that
    // number is raised, this line has to follow.
    ASSERT_NE(folder.read("profile/library.tsv").find("\t=rules=1\t"), std::string::npos);
    const profile_contents::track scanned = library().front();
    ASSERT_TRUE(scanned.stamp);
    struct row {
        const char* what;
        // A plain function pointer, so the edits in the table can capture nothing: each works only
        // on the track it is given.
        void (*edit)(profile_contents::track&);
        std::string summary;
    };
    // The title edited in the profile shows whether the file was read again.
    const row rows[] = {
        {"the same stamp: not read", [](profile_contents::track&) {}, summary(1, 0, 0, 1)},
        {"older rules: read", [](profile_contents::track& t) { t.stamp->rules = 0; }, summary(1, 0, 1, 0)},
        {"another size: read", [](profile_contents::track& t) { ++t.stamp->size; }, summary(1, 0, 1, 0)},
        {"another change time: read", [](profile_contents::track& t) { ++t.stamp->changed_ns; }, summary(1, 0, 1, 0)},
        {"a profile of today's player: read and brought over", [](profile_contents::track& t) { t.stamp.reset(); },
            summary(1, 0, 1, 0)},
    };
    for (const row& r : rows) {
        // Every row starts from the track as scanned, so the edits do not add up from row to row.
        profile_contents::track edited = scanned;
        edited.tags = track_tags({{"TITLE", {"Edited"}}});
        r.edit(edited);
        profile_records::forget_marks(folder.path() / "profile");
        folder.write("profile/library.tsv", profile::library_text({edited}));
        const player_run rescan = run("library scan " + quoted(music) + "\n");
        EXPECT_EQ(rescan.err, "") << r.what;
        EXPECT_EQ(rescan.out, r.summary) << r.what;
        const auto tracks = library();
        ASSERT_EQ(tracks.size(), 1U) << r.what;
        // Whether the file was read follows from the summary the row expects: with one unchanged
        // file the title must still be "Edited", in all other rows the file's own "A" must be
        // back.
        const bool read_again = r.summary != summary(1, 0, 0, 1);
        EXPECT_EQ(tracks.front().tags.list(), (tag_list{{"TITLE", {read_again ? "A" : "Edited"}}})) << r.what;
        // After a scan the stamp is again the one the file really has, whichever part of it the
        // row had falsified or removed.
        EXPECT_EQ(tracks.front().stamp, scanned.stamp) << r.what;
    }
}

TEST_F(real_inputs_test, the_library_its_order_and_every_message_are_the_same_on_one_thread_and_on_four)
{
    const fs::path music = root() / "music";
    for (int album = 0; album < 6; ++album) {
        const fs::path folder_path = music / ("album " + std::to_string(album));
        fs::create_directories(folder_path);
        for (int t = 0; t < 8; ++t) {
            // Eight files in each album, one of every format. With the title counting on through
            // the albums, from Song 0 to Song 47, no two files are alike.
            const auto& format = sample_media::all_formats[static_cast<std::size_t>(t) % 8];
            sample_media::write_audio(folder_path / (std::to_string(t) + format.extension), format.format, 1,
                song("Song " + std::to_string(album * 8 + t)));
        }
        folder.write("music/album " + std::to_string(album) + "/broken.flac", "not a FLAC stream");
        folder.write("music/album " + std::to_string(album) + "/empty.mp3", "");
    }
    std::vector<player_run> runs;
    std::vector<std::string> libraries;
    // The number at the end of the scan command sets its threads. The profile is removed before
    // each run, so that both scan everything anew.
    for (const char* threads : {"1", "4"}) {
        fs::remove_all(profile());
        runs.push_back(run("library scan " + quoted(music) + " " + threads + "\n"));
        libraries.push_back(folder.read("profile/library.tsv"));
    }
    // Six albums of eight give 48 added files, and a broken and an empty one in each give the 12
    // unreadable. The messages for those twelve must come in the same order on four threads, which
    // is what the comparison of the error texts checks.
    EXPECT_EQ(runs[0].out, summary(48, 48, 0, 0, 12));
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(runs[1].err, runs[0].err);
    EXPECT_EQ(std::count(runs[0].err.begin(), runs[0].err.end(), '\n'), 12);
    EXPECT_EQ(libraries[1], libraries[0]);
}

TEST_F(real_inputs_test, a_stopped_scan_keeps_the_files_read_and_marks_nothing_gone)
{
    const fs::path music = root() / "music";
    fs::create_directories(music);
    sample_media::write_audio(music / "0 gone.flac", audio_format::flac, 1, song("Gone"));
    ASSERT_EQ(run("library scan " + quoted(music) + "\n").status, 0);
    // A finished scan would mark this track gone. A stopped one has not looked at the whole
    // folder, so it may not.
    fs::remove(music / "0 gone.flac");
    // Enough files that the scan is still reading when the signal comes.
    const std::string bytes = sample_media::silent_wav_frames(800);
    for (int i = 0; i < 12000; ++i)
        folder.write("music/" + std::to_string(10000 + i) + ".wav", bytes);
    bool sent = false;
    // One thread keeps the scan slow, and the terminal is needed for its progress lines, from
    // which the callback knows when to send the signal.
    const player_run stopped = run("library scan " + quoted(music) + " 1\necho not run\n", {}, true, false,
        [&](pid_t child, const std::string& err) {
            // Once the progress line shows files read.
            const std::size_t last = err.rfind("\rscanning: ");
            // (a whole line: a piece may end inside one).
            const bool whole = last != std::string::npos && err.find(" files read", last) != std::string::npos;
            // The thirteen characters compared are exactly "\rscanning: 0 ", so a line with no
            // file read yet is passed over and one such as "\rscanning: 512 of" is not. Without
            // this wait the scan could be stopped with nothing to keep. `sent` makes it a single
            // signal.
            if (!sent && whole && err.compare(last, 13, "\rscanning: 0 ") != 0) {
                kill(child, SIGTERM);
                sent = true;
            }
        });
    EXPECT_TRUE(sent);
    EXPECT_EQ(stopped.status, 128 + SIGTERM);
    const std::string said = "library scan: scan stopped after ";
    ASSERT_EQ(stopped.out.rfind(said, 0), 0U) << stopped.out;
    // stoul reads the digits after the fixed words and stops at the next letter. How many files
    // were done depends on the machine, so the test takes the number from the output and checks
    // everything else against it.
    const std::size_t kept = std::stoul(stopped.out.substr(said.size()));
    EXPECT_GT(kept, 0U);
    // All 12000 would mean that the scan was over before the signal came, and then nothing about
    // stopping would have been tested.
    EXPECT_LT(kept, 12000U);
    EXPECT_EQ(stopped.out.substr(stopped.out.find('\n') + 1), summary(kept, kept, 0, 0));
    const auto tracks = library();
    // The files kept and the old track, whose file was deleted. It still stands first and is not
    // marked.
    ASSERT_EQ(tracks.size(), kept + 1);
    EXPECT_FALSE(tracks.front().gone);
}

// The titles of the library's tracks by path.
std::map<std::string, std::string> titles_of(const std::vector<profile_contents::track>& tracks)
{
    // One comparison of maps covers the paths, the titles and the marks together. A track without
    // a title gets an empty text, and a gone one has " (gone)" added to whatever its title is.
    std::map<std::string, std::string> titles;
    for (const auto& t : tracks) {
        std::string title;
        for (const auto& [name, values] : t.tags.list()) {
            if (name == "TITLE")
                title = values.front();
        }
        titles[t.id] = title + (t.gone ? " (gone)" : "");
    }
    return titles;
}

// Sets `title` in the file in place, as a tagger does: the file keeps its inode.
void retitle(const fs::path& path, const std::string& title)
{
    // Reads all properties, replaces one and writes all back, so the artist, album and numbers
    // stay as they were. An ASSERT in here leaves only this function; the calling test goes on and
    // fails at its own checks.
    TagLib::FileRef ref(path.c_str());
    ASSERT_FALSE(ref.isNull()) << path;
    TagLib::PropertyMap properties = ref.file()->properties();
    properties.replace("TITLE", TagLib::StringList(TagLib::String(title, TagLib::String::UTF8)));
    ref.file()->setProperties(properties);
    ASSERT_TRUE(ref.save()) << path;
}

TEST_F(real_inputs_test, a_track_follows_its_song_when_names_shift_or_swap_and_a_retag_in_place_is_an_update)
{
    const fs::path music = root() / "music";
    const std::string one = (music / "01.flac").string();
    const std::string two = (music / "02.flac").string();
    const std::string three = (music / "03.flac").string();
    struct row {
        const char* what;
        // The steps capture the three paths by reference, which works because the table and the
        // paths live in the same test.
        std::function<void()> change;
        // After the rescan: playlist P, which held 01 and 02, and each path's title.
        std::string show;
        std::map<std::string, std::string> titles;
    };
    const row rows[] = {
        {"a song inserted before them: 01 and 02 become 02 and 03",
            [&] {
                // 02 has to move away first: renaming 01 onto it while it is still there would
                // replace it, and one song would be lost.
                fs::rename(two, three);
                fs::rename(one, two);
                sample_media::write_audio(one, audio_format::flac, 4, song("Inserted"));
            },
            "0\t" + two + "\n1\t" + three + "\n", {{one, "Inserted"}, {two, "Dusk"}, {three, "Bus"}}},
        {"the two names swapped",
            [&] {
                // 03 serves as the free name that a swap needs; it is empty again afterwards, so
                // the rescan finds two files.
                fs::rename(one, three);
                fs::rename(two, one);
                fs::rename(three, two);
            },
            "0\t" + two + "\n1\t" + one + "\n", {{one, "Bus"}, {two, "Dusk"}}},
        {"01 retagged in place", [&] { retitle(one, "Dawn"); }, "0\t" + one + "\n1\t" + two + "\n",
            {{one, "Dawn"}, {two, "Bus"}}},
        {"01 replaced by another song that no track has",
            [&] {
                // Here the old song is nowhere in the folder, so no file exists for its track to
                // follow. The track stays with its path and takes the new song's tags, and the
                // playlist is unchanged.
                fs::remove(one);
                sample_media::write_audio(one, audio_format::flac, 4, song("Other"));
            },
            "0\t" + one + "\n1\t" + two + "\n", {{one, "Other"}, {two, "Bus"}}},
    };
    // Every round begins with Dusk as 01 and Bus as 02 and with lengths of 2 and 3 seconds, so
    // both tags and length tell the songs apart.
    for (const row& r : rows) {
        fs::remove_all(profile());
        fs::remove_all(music);
        fs::create_directories(music);
        sample_media::write_audio(one, audio_format::flac, 2, song("Dusk"));
        sample_media::write_audio(two, audio_format::flac, 3, song("Bus"));
        ASSERT_EQ(run("library scan " + quoted(music) + "\nplaylist new P\nplaylist add P " + quoted(fs::path(one))
                      + " " + quoted(fs::path(two)) + "\n")
                      .status,
            0);
        r.change();
        const player_run rescan = run("library scan " + quoted(music) + "\nshow P\n");
        EXPECT_EQ(rescan.err, "") << r.what;
        // The text up to the summary's end is dropped; " moved\n" is seven characters long. The
        // lines about single moves hold "moved: " and so do not end the search early. What is left
        // is the output of show P.
        EXPECT_EQ(rescan.out.substr(rescan.out.find(" moved\n") + 7), r.show) << r.what << rescan.out;
        EXPECT_EQ(titles_of(library()), r.titles) << r.what;
    }
}

TEST_F(real_inputs_test, a_join_keeps_the_later_place_of_the_song_in_the_history_while_removal_is_on)
{
    // A player before gone tracks added the new path beside the old one, and the history played both.
    const fs::path music = root() / "music";
    fs::create_directories(music);
    sample_media::write_audio(music / "new name.flac", audio_format::flac, 2, song("Dusk"));
    sample_media::write_audio(music / "stay.flac", audio_format::flac, 3, song("Stay"));
    ASSERT_EQ(run("library scan " + quoted(music) + "\n").status, 0);
    std::vector<profile_contents::track> tracks = library();
    for (auto& t : tracks)
        t.stamp.reset();
    // "new name.flac" sorts before "stay.flac", so the first track is the one to double under its
    // old name. The copy goes to the end of the library.
    profile_contents::track moved_from = tracks.front();
    moved_from.id = (music / "old name.flac").string();
    tracks.push_back(moved_from);
    const std::string old_id = moved_from.id;
    const std::string new_id = (music / "new name.flac").string();
    const std::string stay = (music / "stay.flac").string();
    profile_records::forget_marks(folder.path() / "profile");
    folder.write("profile/library.tsv", profile::library_text(tracks));
    // The history holds new, stay, old. After the join it would be new, stay, new: the first of
    // the two is the earlier place, and it is the one that goes while removal is on.
    const std::string lists =
        "History\t-" + new_id + "\t-" + stay + "\t-" + old_id + "\nP\t-" + old_id + "\t-" + new_id + "\n";
    struct row {
        const char* what;
        std::string settings;
        std::string history;
    };
    const row rows[] = {
        {"removal on: the later place stays", managing, "0\t" + stay + "\n1\t" + new_id + "\n"},
        {"removal off: both stay", "set remove off\n", "0\t" + new_id + "\n1\t" + stay + "\n2\t" + new_id + "\n"},
    };
    for (const row& r : rows) {
        profile_records::forget_marks(folder.path() / "profile");
        folder.write("profile/playlists.tsv", lists);
        // Written again in each round, because the scan of the round before has already joined the
        // two tracks.
        folder.write("profile/library.tsv", profile::library_text(tracks));
        const player_run rescan = run(r.settings + "library scan " + quoted(music) + "\nshow History\nshow P\n");
        EXPECT_EQ(rescan.status, 0) << r.what << rescan.err;
        const std::string after = rescan.out.substr(rescan.out.find(" moved\n") + 7);
        // Only the history keeps a song once: another playlist keeps both items.
        EXPECT_EQ(after, r.history + "0\t" + new_id + "\n1\t" + new_id + "\n") << r.what << rescan.out;
    }
}

TEST_F(real_inputs_test, a_file_renamed_and_retagged_in_one_step_keeps_its_track_by_its_inode)
{
    const fs::path music = root() / "music";
    fs::create_directories(music);
    const std::string a = (music / "a.flac").string();
    const std::string b = (music / "b.flac").string();
    struct row {
        const char* what;
        // True for a rename, which keeps the inode, false for a copy, which has a new one. As the
        // title is changed in both cases, the inode is all that can tell them apart.
        bool same_file;
    };
    for (const row& r : {row{"renamed, then retagged", true}, row{"copied, retagged, the old one deleted", false}}) {
        fs::remove_all(profile());
        fs::remove_all(music);
        fs::create_directories(music);
        sample_media::write_audio(a, audio_format::flac, 2, song("Dusk"));
        ASSERT_EQ(
            run("library scan " + quoted(music) + "\nplaylist new P\nplaylist add P " + quoted(fs::path(a)) + "\n")
                .status,
            0);
        if (r.same_file) {
            fs::rename(a, b);
        } else {
            // The copy is made before the old file goes, so the two exist together for a moment
            // and the copy cannot be given the inode of the old one.
            fs::copy(a, b);
            fs::remove(a);
        }
        retitle(b, "Dusk (remastered)");
        const player_run rescan = run("library scan " + quoted(music) + "\nshow P\n");
        if (r.same_file) {
            EXPECT_EQ(
                rescan.out, "moved: " + a + " -> " + b + "\n" + summary(1, 0, 0, 0, 0, 0, 0, 0, 1) + "0\t" + b + "\n")
                << r.what;
            EXPECT_EQ(titles_of(library()), (std::map<std::string, std::string>{{b, "Dusk (remastered)"}})) << r.what;
        } else {
            // Neither the tags nor the inode lead from a to b, so b is a new track, a is gone, and
            // the playlist keeps the old path with its mark.
            EXPECT_EQ(rescan.out, summary(1, 1, 0, 0, 0, 0, 0, 1) + "0\t" + a + "\tgone\n") << r.what;
        }
    }
}

TEST_F(real_inputs_test, a_renamed_or_remounted_folder_takes_its_copies_and_untagged_files_along)
{
    const fs::path music = root() / "Music";
    const fs::path musik = root() / "Musik";
    const fs::path other = root() / "other";
    // Renamed, its files keep their inodes; mounted elsewhere (here: copied), they do not.
    for (const bool renamed : {true, false}) {
        fs::remove_all(profile());
        fs::remove_all(musik);
        // Made anew in each round, as the round before renamed or removed the folder.
        fs::create_directories(music / "A");
        fs::create_directories(music / "B");
        fs::create_directories(other);
        // Two exact copies of one song, a file without tags, a tagged one, and one deleted later.
        sample_media::write_audio(music / "A" / "dusk.flac", audio_format::flac, 2, song("Dusk"));
        // The two copies could each be either track by tags and length. Their paths below the
        // folder, A/dusk.flac and B/dusk.flac, are what settles it once the whole folder is seen
        // to have moved.
        fs::copy(music / "A" / "dusk.flac", music / "B" / "dusk.flac");
        sample_media::write_audio(music / "untagged.flac", audio_format::flac, 3, {});
        sample_media::write_audio(music / "bus.flac", audio_format::flac, 4, song("Bus"));
        sample_media::write_audio(music / "lost.flac", audio_format::flac, 5, song("Lost"));
        sample_media::write_audio(other / "away.flac", audio_format::flac, 6, song("Away"));
        // The order here is also the order of the playlist, so the index in the loop below is the
        // number show P prints.
        const std::vector<std::string> names = {"A/dusk.flac", "B/dusk.flac", "untagged.flac", "bus.flac", "lost.flac"};
        std::string add = "playlist new P\nplaylist add P";
        for (const std::string& name : names)
            add += " " + quoted(music / name);
        ASSERT_EQ(
            run("library scan " + quoted(music) + "\nlibrary scan " + quoted(other) + "\n" + add + "\n").status, 0);

        fs::remove(music / "lost.flac");
        fs::remove(other / "away.flac");
        if (renamed) {
            fs::rename(music, musik);
        } else {
            // The copy is taken after lost.flac was deleted, so that file exists in neither
            // folder. Removing the old folder then leaves nothing at any of the old paths.
            fs::copy(music, musik, fs::copy_options::recursive);
            fs::remove_all(music);
        }
        const player_run rescan =
            run("library scan " + quoted(musik) + "\nshow P\nexport P " + quoted(root() / "p.m3u") + "\n");
        EXPECT_EQ(rescan.status, 0) << rescan.err;
        std::string moved;
        std::string shown;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] != "lost.flac")
                moved += "moved: " + (music / names[i]).string() + " -> " + (musik / names[i]).string() + "\n";
            shown += std::to_string(i) + "\t"
                + (names[i] == "lost.flac" ? (music / names[i]).string() + "\tgone" : (musik / names[i]).string())
                + "\n";
        }
        // The order of the moves: by key first, then by folder.
        std::string out = rescan.out;
        // Takes each expected line out of the output wherever it stands. What remains must equal
        // the summary and the playlist exactly, so a line too many or too few still fails, and
        // only the order of the moves is left open.
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == "lost.flac")
                continue;
            const std::string line =
                "moved: " + (music / names[i]).string() + " -> " + (musik / names[i]).string() + "\n";
            const std::size_t at = out.find(line);
            ASSERT_NE(at, std::string::npos) << line << rescan.out;
            out.erase(at, line.size());
        }
        // Four files read and four moved, nothing added. The one gone is lost.flac; away.flac has
        // no file either, but lies outside the folder scanned and is not counted.
        EXPECT_EQ(out, summary(4, 0, 0, 0, 0, 0, 0, 1, 4) + shown);
        // Left behind in the renamed folder: gone, and marked in the export. The other folder's
        // track, whose file is gone too, is no business of this scan.
        EXPECT_NE(rescan.err.find((music / "lost.flac").string() + ": gone: its folder is now " + musik.string()),
            std::string::npos)
            << rescan.err;
        EXPECT_NE(
            folder.read("p.m3u").find("# gone: no file at this path\n#EXTINF:5,The Trail - Lost\n"), std::string::npos)
            << folder.read("p.m3u");
        const auto tracks = library();
        EXPECT_EQ(titles_of(tracks),
            (std::map<std::string, std::string>{{(musik / "A" / "dusk.flac").string(), "Dusk"},
                {(musik / "B" / "dusk.flac").string(), "Dusk"}, {(musik / "untagged.flac").string(), ""},
                {(musik / "bus.flac").string(), "Bus"}, {(music / "lost.flac").string(), "Lost (gone)"},
                {(other / "away.flac").string(), "Away"}}));
        // A play of the song left behind is credited to no track.
        const player_run play = run(managing
            + "device TITLE=Lost \"ARTIST=The Trail\" \"ALBUM=Night Songs\" TRACKNUMBER=1 "
              "DISCNUMBER=1 @133590246000000000\nshow History\n");
        EXPECT_EQ(play.out, "") << play.err;
    }
}

TEST_F(real_inputs_test, a_scan_marks_no_track_of_another_folder_gone_nor_of_one_whose_name_begins_with_its_own)
{
    const fs::path music = root() / "music";
    // "music2" and "music-old" begin with the letters of "music". A test by plain prefix would
    // take their tracks for tracks of the folder scanned; the slash after the name has to count.
    for (const fs::path& other : {root() / "elsewhere", root() / "music2", root() / "music-old"}) {
        fs::remove_all(profile());
        fs::remove_all(music);
        fs::create_directories(music);
        fs::create_directories(other);
        sample_media::write_audio(music / "a.flac", audio_format::flac, 2, song("A"));
        sample_media::write_audio(other / "b.flac", audio_format::flac, 3, song("B"));
        ASSERT_EQ(run("library scan " + quoted(music) + "\nlibrary scan " + quoted(other) + "\n").status, 0);
        // Its file gone, and two copies of its song here: the track is looked at, and stays.
        fs::copy(other / "b.flac", music / "c1.flac");
        fs::copy(other / "b.flac", music / "c2.flac");
        fs::remove(other / "b.flac");
        const player_run rescan = run("library scan " + quoted(music) + "\n");
        EXPECT_EQ(rescan.err, "") << other;
        std::string not_moved;
        for (const std::string copy : {"c1.flac", "c2.flac"})
            not_moved += "not moved: " + (other / "b.flac").string() + " -> " + (music / copy).string()
                + ": more than one track or file has the same tags and length\n";
        // Three files read: the two copies added and a.flac unchanged. The gone count is 0
        // although the file of b.flac no longer exists.
        EXPECT_EQ(rescan.out, not_moved + summary(3, 2, 0, 1)) << other;
        for (const auto& t : library())
            EXPECT_FALSE(t.gone) << t.id;
    }
}

TEST_F(real_inputs_test, a_file_put_back_after_it_was_gone_is_no_longer_gone)
{
    const fs::path music = root() / "music";
    fs::create_directories(music);
    const fs::path a = music / "a.flac";
    sample_media::write_audio(a, audio_format::flac, 2, song("A"));
    // Another file, so that the folder is not taken for a drive not mounted.
    sample_media::write_audio(music / "b.flac", audio_format::flac, 3, song("B"));
    ASSERT_EQ(run("library scan " + quoted(music) + "\n").status, 0);
    // Moved out of the folder scanned but not deleted, so that the very same file can come back
    // with its size, times of writing and inode.
    fs::rename(a, root() / "a.flac");
    ASSERT_EQ(run("library scan " + quoted(music) + "\n").status, 0);
    ASSERT_TRUE(library().front().gone);
    fs::rename(root() / "a.flac", a);
    // The returned file counts as updated, for the track's mark changes even where its tags do
    // not.
    EXPECT_EQ(run("library scan " + quoted(music) + "\n").out, summary(2, 0, 1, 1));
    EXPECT_FALSE(library().front().gone);
    // Marked gone with the very stamp of the file now there: it is no longer gone all the same.
    std::string marked = profile_records::of(folder.read("profile/library.tsv"));
    // The first TITLE in the text belongs to a.flac, the first track, and the mark goes right
    // before it, among the track's own fields.
    marked.insert(marked.find("\tTITLE="), "\t=gone");
    profile_records::forget_marks(folder.path() / "profile");
    folder.write("profile/library.tsv", marked);
    ASSERT_TRUE(library().front().gone);
    EXPECT_EQ(run("library scan " + quoted(music) + "\n").out, summary(2, 0, 1, 1));
    EXPECT_FALSE(library().front().gone);
}

// Runs `command` through the shell; true when it exits with 0.
bool shell(const std::string& command)
{
    // std::system gives the shell's wait status, which is 0 only for an exit with 0. A command
    // that is not installed, or a shell that cannot start, therefore counts as false as well.
    return std::system(command.c_str()) == 0;
}

// Tracker modules of the smallest form TagLib takes: a title, and nothing to play.
std::string tracker_module(const std::string& extension)
{
    // Each form starts as zero bytes, or is put together field by field for .xm, and gets only the
    // few values needed for the reader to accept it. All carry the title "Tune", which the test
    // looks for, and any extension not named here gets the last form.
    std::string bytes;
    if (extension == ".mod") {
        // The four letters written at 1080 end the first 1084 bytes; the 1024 after them stay
        // zero.
        bytes.assign(1084 + 1024, '\0');
        bytes.replace(0, 4, "Tune");
        bytes[950] = 1;
        bytes.replace(1080, 4, "M.K.");
    } else if (extension == ".s3m") {
        bytes.assign(112, '\0');
        bytes.replace(0, 4, "Tune");
        bytes[28] = 0x1A;
        bytes[29] = 16;
        bytes[32] = 1;
        bytes.replace(44, 4, "SCRM");
        bytes[48] = 64;
        bytes[49] = 6;
        bytes[50] = 125;
        bytes[51] = 48;
    } else if (extension == ".xm") {
        // The header (its size 276 counted from that field), one empty pattern, no instrument.
        const auto word = [](std::uint32_t value, std::size_t size) {
            // The value's bytes with the lowest first: word(276, 4) gives 14 01 00 00, as 276 is
            // 0x114. The shift binds tighter than the &, so each step takes one byte.
            std::string out;
            for (std::size_t i = 0; i < size; ++i)
                out += static_cast<char>(value >> (8 * i) & 0xFF);
            return out;
        };
        // The 16 zero bytes fill "Tune" up to a field of 20 characters. The fields follow each
        // other without gaps, so one more or less shifts all that come after it.
        bytes = "Extended Module: " + std::string("Tune").append(16, '\0') + "\x1A" + "FastTracker v2.00   "
            + word(0x0104, 2) + word(276, 4) + word(1, 2) + word(0, 2) + word(4, 2) + word(1, 2) + word(0, 2)
            + word(0, 2) + word(6, 2) + word(125, 2) + std::string(256, '\0') + word(9, 4) + '\0' + word(64, 2)
            + word(0, 2);
    } else {
        bytes.assign(208, '\0');
        bytes.replace(0, 4, "IMPM");
        bytes.replace(4, 4, "Tune");
        bytes[0x20] = 1;
    }
    return bytes;
}

TEST_F(real_inputs_test, files_taglib_opens_but_cannot_measure_are_tracks_of_unknown_length_with_their_tags)
{
    const fs::path music = root() / "music";
    fs::create_directories(music);
    // Made by ffmpeg as people's files are: MP4 holding FLAC, Opus or AC-3; RF64; a WAV written
    // to a pipe, whose sizes read 0xFFFFFFFF.
    const std::string make = "ffmpeg -v error -y -f lavfi -i anullsrc=r=48000:cl=stereo -t 2 -metadata title=Tune ";
    ASSERT_TRUE(shell(make + "-c:a flac -strict -2 -f mp4 " + quoted(music / "flac.m4a")));
    ASSERT_TRUE(shell(make + "-c:a opus -strict -2 -f mp4 " + quoted(music / "opus.m4a")));
    ASSERT_TRUE(shell(make + "-c:a ac3 -f mp4 " + quoted(music / "ac3.mp4")));
    ASSERT_TRUE(shell(make + "-rf64 always " + quoted(music / "rf64.wav")));
    // The shell's redirection gives ffmpeg a standard output it was told to treat as a stream, so
    // the sizes in the header are not filled in at the end.
    ASSERT_TRUE(shell(make + "-f wav - > " + quoted(music / "pipe.wav")));
    for (const std::string extension : {".mod", ".s3m", ".it", ".xm"})
        folder.write("music/module" + extension, tracker_module(extension));
    // Refused: too short to be audio, or not of its type at all.
    folder.write("music/one.mp3", "x");
    folder.write("music/zero.wav", "");
    // Counted with the formats TagLib cannot read.
    for (const std::string name : {"a.webm", "b.caf", "c.au", "d.mid"})
        folder.write("music/" + name, "data");
    // In the order of the names, as the library lists them; the loop below compares by index.
    const std::vector<std::string> kept = {"ac3.mp4", "flac.m4a", "module.it", "module.mod", "module.s3m", "module.xm",
        "opus.m4a", "pipe.wav", "rf64.wav"};

    const player_run scan = run("library scan " + quoted(music) + "\nplaylist new P\nplaylist add P "
        + quoted(music / "rf64.wav") + "\nexport P " + quoted(root() / "p.m3u") + "\n");
    EXPECT_EQ(scan.err,
        (music / "one.mp3").string() + ": not audio: 1 byte\n" + (music / "zero.wav").string()
            + ": not audio: 0 bytes\n");
    EXPECT_EQ(scan.out,
        "library scan: 9 audio files read: 9 added, 0 updated, 0 unchanged; 2 unreadable, 0 unreachable, 0 "
        "skipped, 0 gone, 0 moved; 4 in formats TagLib cannot read (1 .au, 1 .caf, 1 .mid, 1 .webm)\n");
    // An unknown length is 0 in the library but -1 in the exported playlist, the usual value there
    // for a length not known.
    EXPECT_EQ(folder.read("p.m3u"), "#EXTM3U\n#EXTINF:-1,Tune\n" + (music / "rf64.wav").string() + "\n");
    auto tracks = library();
    ASSERT_EQ(tracks.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // Nine files, each kept in spite of its length of 0: what makes a file unreadable is that
        // it holds no audio, not that its length cannot be told.
        EXPECT_EQ(tracks[i].id, (music / kept[i]).string());
        EXPECT_EQ(tracks[i].length, 0.0) << kept[i];
        EXPECT_EQ(titles_of({tracks[i]}).begin()->second, "Tune") << kept[i];
    }

    // A player before these rules refused them, or, before the refusals, took them: such a
    // profile's tracks are read again, and none is gone.
    for (auto& t : tracks) {
        // Without a stamp each file has to be read again, and the false title "Old" shows whether
        // it really was.
        t.stamp.reset();
        t.tags = track_tags({{"TITLE", {"Old"}}});
    }
    profile_records::forget_marks(folder.path() / "profile");
    folder.write("profile/library.tsv", profile::library_text(tracks));
    const player_run rescan = run("library scan " + quoted(music) + "\n");
    // Only the part up to the first semicolon is compared, which holds the counts that differ from
    // the first scan.
    EXPECT_EQ(rescan.out.substr(0, rescan.out.find(';')),
        "library scan: 9 audio files read: 0 added, 9 updated, 0 unchanged");
    for (const auto& t : library()) {
        EXPECT_FALSE(t.gone) << t.id;
        EXPECT_EQ(titles_of({t}).begin()->second, "Tune") << t.id;
    }
}

TEST_F(real_inputs_test, a_tag_whose_name_holds_equals_goes_through_a_restart_as_it_was)
{
    const fs::path music = root() / "music";
    fs::create_directories(music);
    sample_media::write_audio(music / "a.mp3", audio_format::mp3, 2, song("Dusk"));
    sample_media::write_audio(music / "b.wv", audio_format::wavpack, 2, song("Bus"));
    // TagLib writes neither an ID3 TXXX description nor an APEv2 key of this form: mutagen (Debian's
    // python3-mutagen, for the system's python3) does.
    ASSERT_TRUE(shell("/usr/bin/python3 -c \"import mutagen.id3 as i, mutagen.apev2 as a, sys; t = i.ID3(sys.argv[1]); "
                      "t.add(i.TXXX(desc='=gone', text=['x'])); t.add(i.TXXX(desc='=size=5', text=['y'])); t.save(); "
                      "p = a.APEv2(sys.argv[2]); p['Mood=Calm'] = 'z'; p.save()\" "
        + quoted(music / "a.mp3") + " " + quoted(music / "b.wv")));
    const player_run scan = run("library scan " + quoted(music) + "\n");
    ASSERT_EQ(scan.status, 0) << scan.err;
    const std::string saved = folder.read("profile/library.tsv");
    // Such a tag gets the prefix =tag= and a backslash before each = of its name, so "=gone" with
    // the value x is saved as "=tag=\=GONE=x". The first = without a backslash after the prefix
    // ends the name.
    EXPECT_NE(saved.find("\t=tag=\\=GONE=x\t"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\t=tag=\\=SIZE\\=5=y\t"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\t=tag=MOOD\\=CALM=z"), std::string::npos) << saved;
    // Restarted twice: read back whole, the next scan finds every file unchanged, and the file
    // is written as it was.
    const player_run again = run("library scan " + quoted(music) + "\n");
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.out, summary(2, 0, 0, 2));
    // Byte for byte the same: the names were neither taken apart nor given a second backslash on
    // their way through another reading and writing.
    EXPECT_EQ(folder.read("profile/library.tsv"), saved);
    const auto tracks = library();
    ASSERT_EQ(tracks.size(), 2U);
    // The tag named =gone did not become the mark, and the stamp survived beside the tag named
    // =size=5.
    EXPECT_FALSE(tracks[0].gone);
    EXPECT_TRUE(tracks[0].stamp);
}

TEST_F(real_inputs_test, outside_its_folder_a_scan_looks_only_at_the_tracks_a_file_it_found_could_take)
{
    // Tries strace on a command that does nothing first. It may be installed and still be refused
    // by the system, as in a container, and that should skip the test and not fail it.
    if (!shell("strace -o /dev/null true 2>/dev/null"))
        GTEST_SKIP() << "strace cannot trace here (not installed, or tracing is not allowed)";
    const fs::path music = root() / "music";
    const fs::path other = root() / "other";
    fs::create_directories(music);
    fs::create_directories(other);
    sample_media::write_audio(music / "a.flac", audio_format::flac, 2, song("A"));
    sample_media::write_audio(other / "x.flac", audio_format::flac, 3, song("X"));
    sample_media::write_audio(other / "y.flac", audio_format::flac, 4, song("Y"));
    ASSERT_EQ(run("library scan " + quoted(music) + "\nlibrary scan " + quoted(other) + "\n").status, 0);
    // The other folder's drive away; this folder has a copy of one of its songs.
    fs::copy(other / "y.flac", music / "y copy.flac");
    fs::remove_all(other);
    folder.write("script.tt", "library scan " + quoted(music) + "\n");
    const std::string trace = (root() / "trace").string();
    // LeakSanitizer cannot run under a tracer: the sanitizer build's player leaves it off here.
    ASSERT_TRUE(
        shell("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq -e trace=%stat,%file -o "
            + quoted(fs::path(trace)) + " " TUNETRAIL_PLAYER_PATH " --profile " + quoted(profile()) + " "
            + quoted(root() / "script.tt") + " > " + quoted(root() / "stdout") + " 2>&1"));
    EXPECT_EQ(folder.read("stdout"),
        "moved: " + (other / "y.flac").string() + " -> " + (music / "y copy.flac").string() + "\n"
            + summary(2, 0, 0, 1, 0, 0, 0, 0, 1));
    const std::string calls = folder.read("trace");
    // Every call on a file's status or name is in the trace with its path. The player has to look
    // at y.flac to know that it is gone, and must not ask for x.flac, which resembles nothing it
    // found; on a slow or absent drive each such question costs time.
    EXPECT_NE(calls.find((other / "y.flac").string()), std::string::npos);
    EXPECT_EQ(calls.find((other / "x.flac").string()), std::string::npos);
}

// Unix seconds as the host's clock units, written out: 100 ns since 1601-01-01.
std::string host_time(std::int64_t unix_seconds)
{
    // The seconds between 1601 and 1970 are added, then everything is turned into units of 100 ns.
    // 1714550640 becomes 13359024240 seconds and so 133590242400000000, which fits easily into 64
    // bits.
    return std::to_string((unix_seconds + 11644473600LL) * 10000000LL);
}

// Adds a library of three songs and the data of an iPod to the fixture. SetUp makes only the
// music; each test writes the iPod itself, often after changing `tracks`, scans the music in its
// script and then imports. The expected texts after the class belong to exactly these songs and
// tracks.
class ipod_import_test : public real_inputs_test {
protected:
    void SetUp() override
    {
        fs::create_directories(music());
        const auto tags = [](const char* title, const char* number) {
            return tag_list{{"TITLE", {title}}, {"ARTIST", {"The Trail"}}, {"ALBUM", {"Night Songs"}},
                {"TRACKNUMBER", {number}}, {"DISCNUMBER", {"1"}}};
        };
        sample_media::write_audio(music() / "dusk.flac", audio_format::flac, 3, tags("Dusk", "1"));
        // The file carries the number with its total, "2/9", which the scan splits. The iPod's
        // plain track number 2 has to match what is left.
        sample_media::write_audio(music() / "bus.mp3", audio_format::mp3, 3, tags("Early Bus", "2/9"));
        sample_media::write_audio(music() / "caf\xC3\xA9.m4a", audio_format::mp4, 3, tags("Caf\xC3\xA9", "3"));
    }
    fs::path music() const { return root() / "music"; }
    fs::path ipod() const { return root() / "iPod"; }

    // Starts the player on `script` and returns at once, its output going to the files stdout
    // and stderr of the scratch folder.
    pid_t start(const std::string& script)
    {
        // The caller must wait for the player itself and must not read the outputs as final before
        // that. Tests use this in place of run() when they have to send signals, watch the files
        // grow or measure the process.
        folder.write("script.tt", script);
        std::vector<std::string> args = {program, "--profile", profile().string()};
        args.insert(args.end(), module_options.begin(), module_options.end());
        args.push_back((root() / "script.tt").string());
        const std::string out_path = (root() / "stdout").string();
        const std::string err_path = (root() / "stderr").string();
        return player_child::start(args, [&] {
            const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            return out >= 0 && err >= 0 && dup2(out, 1) >= 0 && dup2(err, 2) >= 0;
        });
    }

    // Title, artist, album, track number, disc number, plays and the last play in Unix seconds.
    // Three tracks have 2, 1 and 1 plays, hence the "3 tracks played 4 times" in the texts below;
    // their last plays lie at 08:00, 08:10 and 08:04 on 2024-05-01.
    std::vector<sample_media::ipod_track> tracks = {
        {"Dusk", "The Trail", "Night Songs", 1, 1, 2, 1714550400},
        // Not in the library: another album.
        {"Early Bus", "The Trail", "Night Songs (Live)", 2, 1, 1, 1714551000},
        {"Caf\xC3\xA9", "The Trail", "Night Songs", 3, 1, 0, 0},
        {"Early Bus", "The Trail", "Night Songs", 2, 1, 1, 1714550640},
    };
};

const std::string scanned_three = "library scan: 3 audio files read: 3 added, 0 updated, 0 unchanged; 0 unreadable, 0 "
                                  "unreachable, 0 skipped, 0 gone, 0 moved\n";
const std::string live_unmatched = "ipod: no library track has the tags of TITLE=\"Early Bus\" ARTIST=\"The Trail\" "
                                   "ALBUM=\"Night Songs (Live)\" TRACKNUMBER=\"2\" DISCNUMBER=\"1\"\n";
const std::string enter_history =
    "ipod: the queued plays enter the history at the next track played to its end, or at the quit\n";
// The texts are put together from one another when the program starts, in the order in which they
// stand here. A text must stay below those it uses, or it would be built from strings not made
// yet.
const std::string since_sync = "ipod: 3 tracks played 4 times since the iPod's last sync (each goes in once, at its "
                               "last play): ";
const std::string one_waits = "; 1 play waits for a library track; device waiting lists them\n";
// The first import of the fixture's iPod: Dusk and Early Bus queued, the live Early Bus unmatched:
// it waits.
const std::string first_import =
    since_sync + "2 queued, 1 without a library track" + one_waits + enter_history + live_unmatched;
// An import after its first one's plays were dropped: they are offered again, and the live
// Early Bus still waits.
const std::string offered_again =
    since_sync + "2 queued, 0 without a library track, 1 counted before" + one_waits + enter_history;
// An import while the first one's plays are in flight.
const std::string queued_already =
    since_sync + "0 queued, 0 without a library track, 1 counted before, 2 queued already" + one_waits;

// What devices.tsv remembers, read as the player reads it.
std::vector<profile_contents::device_mark> devices_of(const std::string& text)
{
    profile_damage damage;
    // Read by the profile's own reader, with any damage failing the test, so that a test on what
    // is remembered also checks that the file is in good form.
    auto devices = profile::read_devices(text, damage);
    EXPECT_TRUE(damage.empty());
    return devices;
}

// Each remembered track's play count and last play (Unix seconds, 0 for none), in dbid order.
std::vector<std::pair<std::uint32_t, std::int64_t>> remembered(const profile_contents::device_mark& device)
{
    std::vector<std::pair<std::uint32_t, std::int64_t>> values;
    for (const auto& track : device.tracks) {
        // The way back from host_time(): units of 100 ns to seconds, then the start moved to 1970.
        // 0 means never played and has to be kept apart, as the subtraction would turn it into a
        // date in 1601.
        const std::int64_t unix_time =
            track.last_played == 0 ? 0 : static_cast<std::int64_t>(track.last_played / 10000000) - 11644473600LL;
        values.push_back({track.play_count, unix_time});
    }
    // Sorted by count and then by time, so the expected lists do not depend on the ids of the
    // database, which may differ each time one is made.
    std::sort(values.begin(), values.end());
    return values;
}

TEST_F(ipod_import_test, plays_since_the_sync_arrive_once_and_the_one_without_a_track_is_listed)
{
    sample_media::make_ipod(ipod(), tracks);
    // The iPod's files are compared before and after, since the import may only read: the iPod may
    // be in use by another program, and its play counts are that program's to clear.
    const auto before = snapshot(ipod());
    // Both imports come before any track is played to its end, so the plays of the first are still
    // on their way at the second. Only "stop end" makes them enter the history, ahead of the song
    // that was just played.
    const player_run first = run(managing + "library scan " + quoted(music()) + "\ndevice ipod " + quoted(ipod())
        + "\npending\ndevice ipod " + quoted(ipod()) + "\npending\nplay " + quoted(music() / "caf\xC3\xA9.m4a")
        + "\nwait 3\nstop end\nshow History\n");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.status, 0);
    // The second import finds the two plays queued already, waiting for the flush, and queues
    // them no more. The flush writes them oldest first: Dusk at 08:00, Early Bus at 08:04.
    EXPECT_EQ(first.out,
        scanned_three + first_import + "2\n" + queued_already + "2\n0\t" + (music() / "dusk.flac").string() + "\n1\t"
            + (music() / "bus.mp3").string() + "\n2\t" + (music() / "caf\xC3\xA9.m4a").string() + "\n");
    const auto devices = devices_of(folder.read("profile/devices.tsv"));
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_EQ(devices[0].device.rfind("database ", 0), 0U) << devices[0].device;
    // Every track of the database as it stands: the two delivered, the unmatched one with its
    // play, which waits, and Café, unplayed.
    EXPECT_EQ(remembered(devices[0]),
        (std::vector<std::pair<std::uint32_t, std::int64_t>>{
            {0, 0}, {1, 1714550640}, {1, 1714551000}, {2, 1714550400}}));
    ASSERT_EQ(devices[0].waiting.size(), 1U);
    EXPECT_EQ(devices[0].waiting[0].play_count, 1U);
    EXPECT_EQ(snapshot(ipod()), before) << "the import changed the iPod";

    // A new run remembers what was delivered; a later play of Dusk is the one thing new.
    tracks[0].last_played = 1714560000;
    tracks[0].plays = 3;
    // The database stays as it was and only the file of new plays is rewritten, as happens when an
    // iPod is used between two syncs.
    sample_media::write_play_counts(ipod(), sample_media::play_counts_of(tracks));
    const player_run again = run("device ipod " + quoted(ipod()) + "\npending\n");
    EXPECT_EQ(again.err, "");
    // Five plays are 3 + 1 + 1. Dusk's count went up from 2 to 3 and is queued, Early Bus was
    // delivered, and the live one was counted already. The run has no settings lines: those of the
    // first run were saved in the profile.
    EXPECT_EQ(again.out,
        "ipod: 3 tracks played 5 times since the iPod's last sync (each goes in once, at its last play): 1 queued, 0 "
        "without a library track, 1 delivered before, 1 counted before"
            + one_waits + enter_history + "1\n");
}

TEST_F(ipod_import_test, with_the_ipod_setting_off_nothing_is_delivered_or_remembered_and_the_user_is_told_how)
{
    sample_media::make_ipod(ipod(), tracks);
    // No settings lines are given, so the iPod setting is at its default, off. The import still
    // reads the iPod and counts the plays, but the last line, the number pending, is 0.
    const player_run off = run("library scan " + quoted(music()) + "\ndevice ipod " + quoted(ipod()) + "\npending\n");
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.out,
        scanned_three
            + "ipod: 3 tracks played 4 times since the iPod's last sync (each goes in once, at its last play); none "
              "delivered: the component's "
              "iPod setting is off. Take the plays with "
              "\"set scrobble on\" and import again.\n0\n");
    EXPECT_EQ(profile_records::of(folder.read("profile/devices.tsv")), "");
    const player_run on = run(managing + "device ipod " + quoted(ipod()) + "\n");
    // As nothing was remembered, the import after the setting is turned on is a first one in every
    // number.
    EXPECT_EQ(on.out, first_import);
}

// The database keeps 0 for a track or disc number not set: such a play carries no number (not
// "0"), so it matches nothing, and the import names the fields it lacks.
TEST_F(ipod_import_test, a_number_of_0_on_the_ipod_is_a_number_not_set)
{
    sample_media::make_ipod(ipod(),
        {
            {"Interlude", "The Trail", "Night Songs", 0, 1, 1, 1714550400},
            {"Coda", "The Trail", "Night Songs", 0, 0, 1, 1714550460},
        });
    const player_run result =
        run(managing + "library scan " + quoted(music()) + "\ndevice ipod " + quoted(ipod()) + "\npending\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
        scanned_three
            + "ipod: 2 tracks played 2 times since the iPod's last sync: 0 queued, 2 without a library track; 2 plays "
              "wait for a library track; device waiting lists them\n"
              "ipod: no library track has the tags of TITLE=\"Interlude\" ARTIST=\"The Trail\" ALBUM=\"Night Songs\" "
              "DISCNUMBER=\"1\" (the iPod has no TRACKNUMBER)\n"
              "ipod: no library track has the tags of TITLE=\"Coda\" ARTIST=\"The Trail\" ALBUM=\"Night Songs\" "
              "(the iPod has no TRACKNUMBER, DISCNUMBER)\n"
              "0\n");
}

TEST_F(ipod_import_test, plays_a_flush_drops_for_the_settings_are_reported_and_offered_again)
{
    // Each row is one reason for the history not to be written. The plays are dropped when the
    // flush comes, which is at the next local play's end or, with nothing in `then`, at the quit.
    struct row {
        const char* what;
        std::string settings;
        // After the import, and how the session ends: a local play's flush, or the quit's.
        std::string then;
        std::string reason;
        bool at_quit;
    };
    const std::string bus = quoted(music() / "bus.mp3");
    // A local play to its end, which is one of the two things that make queued plays leave the
    // queue.
    const std::string local_play = "play " + bus + "\nwait 3\nstop end\n";
    const row rows[] = {
        {"managing off", "set scrobble on\n", local_play, "managing is off (set manage on)", false},
        {"managing off at the quit", "set scrobble on\n", "", "managing is off (set manage on)", true},
        // The open page shows the count of its opening: the flush is seen when it closes.
        {"managing off, the page open", "set scrobble on\n", "prefs open\n" + local_play + "prefs close\n",
            "managing is off (set manage on)", false},
        {"the target playlist renamed", managing, "playlist rename History Old\n" + local_play,
            "no playlist is named \"History\", the target", false},
        {"adding and removing off", "playlist new History\nset manage on\nset target History\nset scrobble on\n", "",
            "adding and removing are both off (set add on)", true},
    };
    for (const row& r : rows) {
        fs::remove_all(profile());
        fs::remove_all(ipod());
        sample_media::make_ipod(ipod(), tracks);
        const player_run dropped =
            run(r.settings + "library scan " + quoted(music()) + "\ndevice ipod " + quoted(ipod()) + "\n" + r.then);
        EXPECT_EQ(dropped.status, 0) << r.what;
        const std::string report =
            "2 queued iPod plays were dropped, not written: " + r.reason + "; the next import offers them again\n";
        // The warning at the import names the settings of then.
        if (r.settings != managing) {
            // Where the settings are already against it at the import, the user hears so at once.
            // The row with the renamed playlist has good settings at that time and gets no such
            // warning.
            EXPECT_NE(dropped.out.find("ipod: the queued plays will not be written: " + r.reason), std::string::npos)
                << r.what << ": " << dropped.out;
        }
        if (r.at_quit) {
            // At the quit the session's output is over, so the report goes to standard error under
            // the program's name. During the session it is an ordinary line of the component on
            // standard output.
            EXPECT_EQ(dropped.err, "tunetrail-player: quit: " + report) << r.what;
        } else {
            EXPECT_EQ(dropped.err, "") << r.what;
            EXPECT_NE(dropped.out.find("ipod: " + report), std::string::npos) << r.what << ": " << dropped.out;
        }
        const player_run again = run(managing + "device ipod " + quoted(ipod()) + "\n");
        // Dropped plays are not remembered as delivered, so with good settings both are queued
        // again. The live Early Bus was remembered as waiting and counts only as "counted before".
        EXPECT_EQ(again.out, offered_again) << r.what;
    }
}

TEST_F(ipod_import_test, a_quit_that_fails_with_ipod_plays_queued_leaves_them_to_the_next_import)
{
    sample_media::make_ipod(ipod(), tracks);
    // The quit's first host call is its flush's lookup of the playlist service.
    const player_run failed =
        run(managing + "library scan " + quoted(music()) + "\ndevice ipod " + quoted(ipod()) + "\nfault 1 missing\n");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err,
        "tunetrail-player: quit: Service not found\n"
        "tunetrail-player: 2 device plays were not written and are lost; of them 2 from iPods, which the next "
        "import offers again\n");
    // The second run has the settings saved earlier and finds the two plays on offer again,
    // although the first told the user that they were lost to that session.
    const player_run again = run("device ipod " + quoted(ipod()) + "\n");
    EXPECT_EQ(again.out, offered_again);
}

TEST_F(ipod_import_test, a_play_stamped_before_an_earlier_one_after_a_clock_reset_is_delivered_once)
{
    sample_media::make_ipod(ipod(), tracks);
    ASSERT_EQ(run(managing + "library scan " + quoted(music()) + "\ndevice ipod " + quoted(ipod()) + "\n").status, 0);
    // The iPod's clock went back to 2001; Dusk is played once more and stamped then.
    tracks[0].plays = 3;
    // Earlier than every play already delivered. An import that compared times alone would take
    // this play for an old one; the count of 3 against the remembered 2 shows that it is new.
    tracks[0].last_played = 1000000000;
    sample_media::write_play_counts(ipod(), sample_media::play_counts_of(tracks));
    // Both imports are in one session: the first queues the play, the second finds it on its way
    // and leaves it alone. The quit then writes it.
    const player_run reset = run("device ipod " + quoted(ipod()) + "\ndevice ipod " + quoted(ipod()) + "\n");
    const std::string five = "ipod: 3 tracks played 5 times since the iPod's last sync (each goes in once, at its last "
                             "play): ";
    EXPECT_EQ(reset.out,
        five + "1 queued, 0 without a library track, 1 delivered before, 1 counted before" + one_waits + enter_history
            + five + "0 queued, 0 without a library track, 1 delivered before, 1 counted before, 1 queued already"
            + one_waits);
    const player_run after = run("device ipod " + quoted(ipod()) + "\n");
    EXPECT_EQ(
        after.out, five + "0 queued, 0 without a library track, 2 delivered before, 1 counted before" + one_waits);
    const auto devices = devices_of(folder.read("profile/devices.tsv"));
    ASSERT_EQ(devices.size(), 1U);
    // Dusk is remembered with its new count and the time from 2001, even though that lies before
    // the time held until then.
    EXPECT_EQ(remembered(devices[0]),
        (std::vector<std::pair<std::uint32_t, std::int64_t>>{
            {0, 0}, {1, 1714550640}, {1, 1714551000}, {3, 1000000000}}));
}

TEST_F(ipod_import_test, plays_another_programs_sync_folded_into_the_database_are_delivered_once)
{
    sample_media::make_ipod(ipod(), tracks);
    ASSERT_EQ(run(managing + "library scan " + quoted(music()) + "\ndevice ipod " + quoted(ipod()) + "\n").status, 0);
    // Dusk is played again, then another program syncs: the Play Counts file is gone, and the
    // database holds the plays. Café was played too, for the first time.
    sample_media::sync_ipod(ipod(), {{1, 1714600000}, {0, 0}, {2, 1714600300}, {0, 0}});
    // Makes sure that the sync did what the case needs: without the file, the plays can only be
    // found by comparing the database's counts with those remembered.
    ASSERT_FALSE(fs::exists(ipod() / "iPod_Control/iTunes/Play Counts"));
    const player_run synced = run("device ipod " + quoted(ipod()) + "\npending\nquit\n");
    // Dusk's and Café's plays, found by their counts; the live Early Bus waits as before.
    EXPECT_EQ(synced.out,
        "ipod: 2 tracks played 3 times since the iPod's last sync (each goes in once, at its last play): 2 queued, 0 "
        "without a library track"
            + one_waits + enter_history + "2\n");
    const player_run again = run("device ipod " + quoted(ipod()) + "\n");
    EXPECT_EQ(again.out,
        "ipod: 0 tracks played 0 times since the iPod's last sync: 0 queued, 0 without a library track" + one_waits);
    const auto devices = devices_of(folder.read("profile/devices.tsv"));
    ASSERT_EQ(devices.size(), 1U);
    // Dusk and Café as the sync left them; the live Early Bus with its waiting play.
    EXPECT_EQ(remembered(devices[0]),
        (std::vector<std::pair<std::uint32_t, std::int64_t>>{
            {1, 1714550640}, {1, 1714551000}, {2, 1714600300}, {3, 1714600000}}));

    // A profile new to the iPod takes nothing from the database's past.
    fs::remove_all(profile());
    // With no counts remembered, there is nothing to compare the database's totals with. They may
    // reach back for years, so the import takes them as the starting point and not as new plays.
    const player_run fresh = run(managing + "device ipod " + quoted(ipod()) + "\n");
    EXPECT_EQ(
        fresh.out, "ipod: 0 tracks played 0 times since the iPod's last sync: 0 queued, 0 without a library track\n");
}

TEST_F(ipod_import_test, a_profile_that_kept_one_time_per_ipod_counts_every_play_up_to_it_as_delivered)
{
    sample_media::make_ipod(ipod(), tracks);
    ASSERT_EQ(run(managing + "library scan " + quoted(music()) + "\n").status, 0);
    // As an older player left it: every play up to Early Bus's at 08:04 delivered.
    profile_records::forget_marks(folder.path() / "profile");
    // The older form: the folder's path and one time for the whole iPod, with no line for any
    // track.
    folder.write("profile/devices.tsv", "folder " + ipod().string() + '\t' + host_time(1714550640) + '\n');
    const player_run brought = run("device ipod " + quoted(ipod()) + "\n");
    EXPECT_EQ(brought.err, "");
    // Dusk at 08:00 and Early Bus at 08:04 lie up to the time kept and count as delivered. The
    // live Early Bus, at 08:10, lies after it; it is new, and waits as it has no library track.
    EXPECT_EQ(brought.out,
        since_sync + "0 queued, 1 without a library track, 2 delivered before" + one_waits + live_unmatched);
    const auto devices = devices_of(folder.read("profile/devices.tsv"));
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_EQ(devices[0].delivered_until, std::stoull(host_time(1714550640)));
    // The old time is kept, and each of the four tracks is now remembered by itself as well, so
    // the next import can go by the counts.
    EXPECT_EQ(devices[0].tracks.size(), 4U);
}

TEST_F(ipod_import_test, an_ipod_is_known_by_what_names_it_wherever_it_is_mounted)
{
    struct row {
        const char* what;
        std::string guid;
        std::string serial;
        std::string identity;
    };
    const fs::path copy = root() / "copy";
    // The rows stand in order of preference: the first has a serial number too, but the GUID is
    // used. It is written without its 0x and in capitals, so one written in small letters names
    // the same iPod.
    const row rows[] = {
        {"its FireWire GUID", "0x000a27001122aabb", "8K1234", "FirewireGuid 000A27001122AABB"},
        {"its serial number", "", "8K1234", "serial 8K1234"},
        // A copy of the folder has the same database.
        {"its database's id", "", "", "database "},
    };
    for (const row& r : rows) {
        fs::remove_all(profile());
        fs::remove_all(ipod());
        fs::remove_all(copy);
        sample_media::make_ipod(ipod(), tracks, r.guid, r.serial);
        // The copy stands for the same iPod under another mount point. The second import in the
        // script must find its plays queued already, and not take the other path for another iPod.
        fs::copy(ipod(), copy, fs::copy_options::recursive);
        const player_run result = run(managing + "library scan " + quoted(music()) + "\ndevice ipod " + quoted(ipod())
            + "\ndevice ipod " + quoted(copy) + "\nquit\n");
        EXPECT_EQ(result.status, 0) << r.what << result.err;
        EXPECT_EQ(result.out, scanned_three + first_import + queued_already) << r.what;
        const auto devices = devices_of(folder.read("profile/devices.tsv"));
        ASSERT_EQ(devices.size(), 1U) << r.what;
        EXPECT_EQ(devices[0].device.rfind(r.identity, 0), 0U) << r.what << ": " << devices[0].device;
        if (r.identity == "database ") {
            // The sixteen characters after "database " are the id; its value differs with each
            // database made, so only the form is checked.
            EXPECT_EQ(devices[0].device.size(), r.identity.size() + 16) << devices[0].device;
        }
    }
}

TEST_F(ipod_import_test, an_ipod_an_older_player_knew_by_its_folder_is_taken_over_from_that_folder)
{
    sample_media::make_ipod(ipod(), tracks, "", "8K1234");
    ASSERT_EQ(run(managing + "library scan " + quoted(music()) + "\n").status, 0);
    // The time kept is that of the latest play, the live Early Bus at 08:10, so it covers all
    // three.
    const std::string older = "folder " + ipod().string() + '\t' + host_time(1714551000) + '\n';
    // Another iPod's folder is not this one.
    profile_records::forget_marks(folder.path() / "profile");
    folder.write("profile/devices.tsv", "folder " + (root() / "other").string() + "\t5\n");
    const player_run elsewhere = run("device ipod " + quoted(ipod()) + "\nquit\n");
    EXPECT_EQ(elsewhere.out, first_import);
    // The record of the other folder is left alone and a new one is made for this iPod, which is
    // why its import was a first one.
    EXPECT_EQ(devices_of(folder.read("profile/devices.tsv")).size(), 2U);

    profile_records::forget_marks(folder.path() / "profile");
    folder.write("profile/devices.tsv", older);
    // The older player counted all three plays delivered, the unmatched one too.
    const std::string all_before = since_sync + "0 queued, 0 without a library track, 3 delivered before\n";
    const player_run taken = run("device ipod " + quoted(ipod()) + "\n");
    EXPECT_EQ(taken.out, all_before);
    const auto devices = devices_of(folder.read("profile/devices.tsv"));
    ASSERT_EQ(devices.size(), 1U);
    // The record now carries the serial number in place of the folder, and the time it held went
    // along. From here on the path no longer matters, as the rename below shows.
    EXPECT_EQ(devices[0].device, "serial 8K1234");
    EXPECT_EQ(devices[0].delivered_until, std::stoull(host_time(1714551000)));
    // Mounted elsewhere from then on, it is the same iPod.
    fs::rename(ipod(), root() / "IPOD1");
    const player_run moved = run("device ipod " + quoted(root() / "IPOD1") + "\n");
    EXPECT_EQ(moved.out, all_before);
}

TEST_F(ipod_import_test, a_folder_without_a_readable_database_is_an_error_and_delivers_nothing)
{
    struct row {
        const char* what;
        // A plain function pointer that spoils the iPod it is given after it was made whole, so
        // each row differs from a good iPod in one thing only.
        void (*damage)(const fs::path& ipod);
        std::string reason;
    };
    const row rows[] = {
        {"no iPod at all", [](const fs::path& p) { fs::remove_all(p / "iPod_Control"); },
            "no readable iPod database: "},
        {"a database of noise",
            [](const fs::path& p) { std::ofstream(p / "iPod_Control/iTunes/iTunesDB", std::ios::binary) << "noise"; },
            "no readable iPod database: "},
        {"a database cut short", [](const fs::path& p) { fs::resize_file(p / "iPod_Control/iTunes/iTunesDB", 600); },
            "no readable iPod database: "},
        {"a Play Counts file of noise",
            [](const fs::path& p) {
                std::ofstream(p / "iPod_Control/iTunes/Play Counts", std::ios::binary) << "noise and more noise";
            },
            "not a Play Counts file"},
        {"a Play Counts file cut short",
            [](const fs::path& p) { fs::resize_file(p / "iPod_Control/iTunes/Play Counts", 0x60 + 20); },
            "Play Counts"},
        {"a Play Counts file whose header says more entries than it has",
            [](const fs::path& p) {
                // Opened for reading and writing, since opening for writing alone would empty the
                // file. The four bytes put at offset 12 are a 9 with its lowest byte first, while
                // the file has four entries.
                std::fstream file(
                    p / "iPod_Control/iTunes/Play Counts", std::ios::binary | std::ios::in | std::ios::out);
                file.seekp(12);
                file.write("\x09\0\0\0", 4);
            },
            "Play Counts"},
    };
    for (const row& r : rows) {
        fs::remove_all(profile());
        fs::remove_all(ipod());
        sample_media::make_ipod(ipod(), tracks);
        r.damage(ipod());
        const player_run result =
            run(managing + "library scan " + quoted(music()) + "\ndevice ipod " + quoted(ipod()) + "\npending\n");
        EXPECT_EQ(result.status, 1) << r.what;
        // The error carries the number of the script line, six lines of settings and a scan before
        // it. There must be just one line, whatever the reader or its library may have said
        // besides.
        EXPECT_EQ(result.err.rfind("8: device: ", 0), 0U) << r.what << ": " << result.err;
        EXPECT_NE(result.err.find(r.reason), std::string::npos) << r.what << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << r.what << ": " << result.err;
        // What is left after the scan's summary is the output of "pending": the script went on
        // after the failed import, and nothing of the iPod had been queued.
        EXPECT_EQ(result.out.substr(result.out.find('\n') + 1), "0\n") << r.what;
        EXPECT_EQ(profile_records::of(folder.read("profile/devices.tsv")), "") << r.what;
    }
}

TEST_F(ipod_import_test, a_damaged_devices_file_is_refused_and_with_repair_kept_beside)
{
    sample_media::make_ipod(ipod(), tracks);
    ASSERT_EQ(run(managing + "library scan " + quoted(music()) + "\ndevice ipod " + quoted(ipod()) + "\n").status, 0);
    const std::string remembered = profile_records::of(folder.read("profile/devices.tsv"));
    profile_records::forget_marks(folder.path() / "profile");
    folder.write("profile/devices.tsv", remembered + "broken line\n");
    const auto damaged = snapshot(profile());
    const player_run refused = run("device ipod " + quoted(ipod()) + "\n");
    EXPECT_EQ(refused.status, 1);
    // The broken line was added at the end, so its number is the count of lines before it plus
    // one.
    const std::string broken_line = std::to_string(std::count(remembered.begin(), remembered.end(), '\n') + 1);
    EXPECT_EQ(refused.err.rfind("devices.tsv:" + broken_line + ": no play time\n", 0), 0U) << refused.err;
    // A refused profile is left exactly as it was found, all its files included, so that the user
    // can still decide what to do with it.
    EXPECT_EQ(snapshot(profile()), damaged);

    const player_run repaired = run("device ipod " + quoted(ipod()) + "\n", {"--repair"});
    EXPECT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_EQ(repaired.out,
        since_sync + "0 queued, 0 without a library track, 2 delivered before, 1 counted before" + one_waits);
    EXPECT_EQ(folder.read("profile/devices.tsv.damaged-1"), remembered + "broken line\n");
    // The good lines are kept and only the broken one is dropped; the file as it was lies beside
    // under its new name. So the import just above could still tell which plays had been
    // delivered.
    EXPECT_EQ(profile_records::of(folder.read("profile/devices.tsv")), remembered);
}

// A devices.tsv cut at a line end may have lost the last lines of its last iPod, with the plays
// they accounted for: repaired, that iPod's next import takes no play, says so, and remembers each
// track as it stands; the import after it takes what is new from there.
TEST_F(ipod_import_test, after_a_repair_of_a_cut_devices_file_the_ipod_is_remembered_as_it_stands_and_nothing_taken)
{
    sample_media::make_ipod(ipod(), tracks);
    ASSERT_EQ(run(managing + "library scan " + quoted(music()) + "\ndevice ipod " + quoted(ipod()) + "\n").status, 0);
    const std::string whole = folder.read("profile/devices.tsv");
    // Lines off the end, up to a track line whose plays were delivered.
    std::string cut = whole;
    // Takes one line off the end in each round. The search starts before the final line end and
    // finds the one before it; where there is none, npos + 1 gives 0, the start of the text.
    for (bool delivered = false; !delivered && cut.size() > 1;) {
        const std::size_t start = cut.rfind('\n', cut.size() - 2) + 1;
        const std::string line = cut.substr(start);
        cut.resize(start);
        // The lines of tracks begin with a tab, and the count stands after their second one. The
        // loop stops once it has cut off such a line with a count that does not begin with 0,
        // which is a play the file then no longer accounts for.
        const std::size_t count = line.find('\t', 1) + 1;
        delivered = line.rfind("\twaiting", 0) != 0 && line[0] == '\t' && line[count] != '0';
    }
    // The cut falls at a line's end, so each line left is in good form. That the file is short is
    // noticed all the same, by what else the player keeps in it.
    folder.write("profile/devices.tsv", cut);
    const player_run refused = run("device ipod " + quoted(ipod()) + "\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err.rfind("devices.tsv: cut short: ", 0), 0U) << refused.err;

    const player_run repaired = run("device ipod " + quoted(ipod()) + "\npending\n", {"--repair"});
    EXPECT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_EQ(repaired.out,
        since_sync.substr(0, since_sync.size() - 2)
            + "; none taken: a repair of devices.tsv may have lost part of what it remembered of this iPod, so each "
              "track is remembered as it stands and the next import takes the plays new since\n0\n");
    const auto before = devices_of(profile_records::of(whole));
    const auto after = devices_of(profile_records::of(folder.read("profile/devices.tsv")));
    ASSERT_EQ(after.size(), 1U);
    EXPECT_FALSE(after[0].unsure);
    // The lost lines are there again, as every track was written down from the iPod itself, and
    // the record is no longer marked as unsure.
    EXPECT_EQ(after[0].tracks, before[0].tracks);

    const player_run again = run("device ipod " + quoted(ipod()) + "\npending\n");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find(": 0 queued"), std::string::npos) << again.out;
    // The last line of the output, which is the number pending. Taking plays here would bring back
    // those delivered before the file was cut.
    EXPECT_EQ(again.out.substr(again.out.rfind('\n', again.out.size() - 2) + 1), "0\n");
}

TEST_F(ipod_import_test, a_delivery_that_fails_is_not_remembered_and_the_next_import_offers_its_plays_again)
{
    sample_media::make_ipod(ipod(), tracks);
    // The import reads the page's count before it delivers: the host call after those is the
    // delivery's first.
    std::size_t page_calls = 0;
    // Finds out how many host calls the page makes, by trying: a fault at call n spoils the answer
    // to "pending" while n lies among those calls. At the first n that leaves the answer right,
    // the page's calls number n - 1. This way the test does not depend on a fixed number.
    for (std::size_t n = 1; n < 100 && page_calls == 0; ++n) {
        fs::remove_all(profile());
        // A fault past the page's calls is met later, by the module's quit, or not at all.
        const std::string before = managing + "library scan " + quoted(music()) + "\n";
        if (run(before + "fault " + std::to_string(n) + " nomem\npending\n").out == scanned_three + "0\n")
            page_calls = n - 1;
    }
    ASSERT_NE(page_calls, 0U);
    fs::remove_all(profile());
    // The fault is set for the call after the page's. It comes before the import in the script, as
    // the ninth line's error shows: six settings, the scan, the fault and then the import.
    const player_run failed = run(managing + "library scan " + quoted(music()) + "\nfault "
        + std::to_string(page_calls + 1) + " nomem\ndevice ipod " + quoted(ipod()) + "\npending\n");
    EXPECT_EQ(failed.err, "9: device: bad allocation\n");
    EXPECT_EQ(failed.out, scanned_three + "0\n");
    EXPECT_EQ(profile_records::of(folder.read("profile/devices.tsv")), "");
    const player_run again = run("device ipod " + quoted(ipod()) + "\n");
    // Equal to a first import in every number: neither the two plays nor the one without a track
    // were remembered when the delivery failed.
    EXPECT_EQ(again.out, first_import);
}

TEST_F(ipod_import_test, the_listing_says_how_a_near_library_track_differs_and_a_play_of_two_copies_is_named)
{
    const fs::path styles = root() / "styles";
    fs::create_directories(styles);
    const auto tags = [](const char* title, tag_list more) {
        // Begins with the five key fields and applies `more` to them: a field with values replaces
        // the one of that name or is added, and one with an empty list is taken out. Only a field
        // of the base list may be taken out, as there must be something to erase.
        tag_list list = {{"TITLE", {title}}, {"ARTIST", {"The Trail"}}, {"ALBUM", {"Night Songs"}},
            {"TRACKNUMBER", {"1"}}, {"DISCNUMBER", {"1"}}};
        // Not a structured binding: clang 14 cannot capture one in a lambda.
        for (auto& field : more) {
            const std::string& name = field.first;
            auto& values = field.second;
            const auto same = std::find_if(list.begin(), list.end(), [&](const auto& t) { return t.first == name; });
            if (values.empty())
                list.erase(same);
            else if (same != list.end())
                same->second = values;
            else
                list.push_back({name, values});
        }
        return list;
    };
    struct row {
        const char* file;
        tag_list library;
        sample_media::ipod_track ipod;
        std::string near;
    };
    // In each row the library's tags and the iPod's differ in one respect, which `near` puts into
    // words. The first title is e with a combining accent in the file and a single character on
    // the iPod: they look the same and differ in their bytes.
    const row rows[] = {
        {"decomposed.flac", tags("Cafe\xCC\x81", {}), {"Caf\xC3\xA9", "The Trail", "Night Songs", 1, 1, 1, 1714550400},
            "TITLE differs in Unicode normal form: \"Cafe\\u{0301}\" in the library"},
        {"spaced.flac", tags("Dawn", {{"ALBUM", {"Night Songs "}}}),
            {"Dawn", "The Trail", "Night Songs", 1, 1, 1, 1714550400},
            "ALBUM differs in spaces: \"Night Songs \" in the library"},
        {"lower.flac", tags("Noon", {{"ARTIST", {"the trail"}}}),
            {"Noon", "The Trail", "Night Songs", 1, 1, 1, 1714550400},
            "ARTIST differs in letter case: \"the trail\" in the library"},
        {"zero.flac", tags("Four", {{"TRACKNUMBER", {"04"}}}),
            {"Four", "The Trail", "Night Songs", 4, 1, 1, 1714550400},
            "TRACKNUMBER differs in leading zeros: \"04\" in the library"},
        {"nodisc.flac", tags("Late", {{"DISCNUMBER", {}}}), {"Late", "The Trail", "Night Songs", 1, 1, 1, 1714550400},
            "DISCNUMBER is missing in the library"},
        {"hidden.flac", tags("WideOpen", {}), {"Wide\xE2\x80\x8BOpen", "The Trail", "Night Songs", 1, 1, 1, 1714550400},
            ""},
    };
    std::vector<sample_media::ipod_track> on_ipod;
    for (const row& r : rows) {
        sample_media::write_audio(styles / r.file, audio_format::flac, 1, r.library);
        on_ipod.push_back(r.ipod);
    }
    // The same track twice in the library, as FLAC and as MP3.
    sample_media::write_audio(styles / "twice.flac", audio_format::flac, 1, tags("Twice", {}));
    sample_media::write_audio(styles / "twice.mp3", audio_format::mp3, 1, tags("Twice", {}));
    // Matches two library tracks at once, so it is queued and not waiting. With the six rows this
    // makes the seven plays of the header.
    on_ipod.push_back({"Twice", "The Trail", "Night Songs", 1, 1, 1, 1714550400});
    sample_media::make_ipod(ipod(), on_ipod);
    const player_run result =
        run(managing + "library scan " + quoted(styles) + "\ndevice ipod " + quoted(ipod()) + "\n");
    EXPECT_EQ(result.err, "");
    // The plays wait, and `device waiting` lists them again with the same report.
    const player_run waiting = run("device waiting\n");
    EXPECT_EQ(waiting.err, "");
    const std::string header = "ipod: 7 tracks played 7 times since the iPod's last sync: 1 queued, 6 without a "
                               "library track; 6 plays wait for a library track; device waiting lists them\n";
    ASSERT_NE(result.out.find(header), std::string::npos) << result.out;
    // The same lines are looked for in both outputs: in the import's after its header, and in
    // those of "device waiting" in a second run, which must have kept the plays in the profile.
    for (const std::string& out : {result.out.substr(result.out.find(header) + header.size()), waiting.out}) {
        // Stops before the last row, whose track has no near line at all; that one is checked by
        // itself below.
        for (std::size_t i = 0; i + 1 < std::size(rows); ++i) {
            const std::string line = "ipod:   near " + (styles / rows[i].file).string() + ": " + rows[i].near + "\n";
            EXPECT_NE(out.find(line), std::string::npos) << line << out;
        }
        // An invisible character written visibly, which shows why the play matches nothing; the
        // loose form keeps it, so no track is near.
        EXPECT_NE(out.find("TITLE=\"Wide\\u{200B}Open\""), std::string::npos) << out;
        EXPECT_EQ(out.find("near " + (styles / "hidden.flac").string()), std::string::npos) << out;
    }
    // This iPod was made without a GUID or serial number, so it is listed by its database's id,
    // followed by its name.
    EXPECT_EQ(waiting.out.rfind("database ", 0), 0U) << waiting.out;
    EXPECT_NE(waiting.out.find(" (\"Tunetrail test\"): 6 plays wait for a library track\n"), std::string::npos)
        << waiting.out;
    // The play of the track the library has twice: both copies named.
    EXPECT_NE(result.out.find("ipod: TITLE=\"Twice\" ARTIST=\"The Trail\" ALBUM=\"Night Songs\" TRACKNUMBER=\"1\" "
                              "DISCNUMBER=\"1\" matches 2 library tracks, and the component queued one of them: "
                  + (styles / "twice.flac").string() + ", " + (styles / "twice.mp3").string() + "\n"),
        std::string::npos)
        << result.out;
}

TEST_F(ipod_import_test, device_list_shows_the_known_ipods_and_device_forget_makes_one_new_again)
{
    sample_media::make_ipod(ipod(), tracks, "0x000a27001122aabb");
    const player_run first = run(managing + "library scan " + quoted(music()) + "\ndevice list\ndevice ipod "
        + quoted(ipod()) + "\ndevice list\nquit\n");
    EXPECT_EQ(first.err, "");
    // Before the quit's flush the plays are in flight, not delivered.
    EXPECT_EQ(first.out,
        scanned_three + first_import
            + "FirewireGuid 000A27001122AABB: \"Tunetrail test\", 4 tracks known, no plays delivered; 1 play waits for "
              "a library track\n");
    const player_run listed = run("device list\ndevice forget \"Tunetrail test\"\ndevice list\ndevice forget nosuch\n"
                                  "device ipod "
        + quoted(ipod()) + "\n");
    // Only the fourth line fails. The iPod was forgotten two lines before, and an unknown name
    // must not stop the import in the fifth.
    EXPECT_EQ(listed.err, "4: device: no iPod \"nosuch\" is known (device list shows those that are)\n");
    // Dusk's play at 08:00 and Early Bus's at 08:04, 2024-05-01; once forgotten, the iPod's
    // next import is a first one, and takes its Play Counts file again.
    EXPECT_EQ(listed.out,
        "FirewireGuid 000A27001122AABB: \"Tunetrail test\", 4 tracks known, 2 plays delivered, the latest played "
        "2024-05-01 08:04:00 UTC; 1 play waits for a library track\n"
        "ipod: forgot FirewireGuid 000A27001122AABB; its next import is a first one\n"
            + first_import);
}

TEST_F(ipod_import_test, a_failing_reader_is_named_by_its_cause_and_ends_the_import_not_the_session)
{
    struct row {
        const char* what;
        std::string fault;
        // Where a FIFO takes a file's place.
        const char* fifo;
        std::string message;
    };
    use_faulty_reader();
    const std::string reader =
        "the iPod reader " + (fs::path(program).parent_path() / "tunetrail-ipod-reader").string();
    // The part most messages share. The iPod's path is in it, so a user with several knows which
    // one failed.
    const std::string reading = " reading " + ipod().string();
    // How the reader ended decides the words: a signal from its own fault is a crash, a kill comes
    // from outside, and other signals, an exit status, silence and a damaged answer each have
    // their own. The last two rows use no fault but a file that is none.
    const row rows[] = {
        {"a crash", "crash", nullptr, reader + " crashed" + reading + ": Aborted (signal 6)"},
        {"a kill", "kill", nullptr,
            reader + " was killed (Killed (signal 9))" + reading + ": by a user or by the system for want of memory"},
        {"another signal", "term", nullptr, reader + " was ended" + reading + ": Terminated (signal 15)"},
        {"an exit status", "status", nullptr, reader + " ended with exit status 7" + reading},
        {"no answer at all", "mute", nullptr, reader + " ended without an answer" + reading},
        {"a damaged answer", "garbage", nullptr, reader + " gave a damaged answer: cut short: no end record"},
        {"a FIFO for the Play Counts file", "", "iPod_Control/iTunes/Play Counts",
            (ipod() / "iPod_Control/iTunes/Play Counts").string() + ": not a regular file"},
        {"a FIFO for the database", "", "iPod_Control/iTunes/iTunesDB",
            (ipod() / "iPod_Control/iTunes/iTunesDB").string() + ": not a regular file"},
    };
    for (const row& r : rows) {
        fs::remove_all(profile());
        fs::remove_all(ipod());
        sample_media::make_ipod(ipod(), tracks);
        if (r.fifo) {
            fs::remove(ipod() / r.fifo);
            // Opening a FIFO to read it waits until somebody writes to it, and nobody does here.
            // The import has to see what kind of file it is, or it would hang.
            ASSERT_EQ(mkfifo((ipod() / r.fifo).c_str(), 0600), 0);
        }
        const scoped_environment fault("TUNETRAIL_TEST_IPOD_READER_FAULT", r.fault);
        const player_run result =
            run(managing + "library scan " + quoted(music()) + "\ndevice ipod " + quoted(ipod()) + "\necho after\n");
        EXPECT_EQ(result.status, 1) << r.what;
        EXPECT_EQ(result.err, "8: device: " + r.message + "\n") << r.what;
        EXPECT_EQ(result.out, scanned_three + "after\n") << r.what;
        // The session went on and saved.
        EXPECT_EQ(library().size(), 3U) << r.what;
    }
}

TEST_F(ipod_import_test, the_shipped_reader_takes_no_fault_from_the_environment)
{
    sample_media::make_ipod(ipod(), tracks);
    // The same variable makes the test build's reader crash. Here the player and reader that users
    // get are run, and the output must be that of an undisturbed import.
    const scoped_environment fault("TUNETRAIL_TEST_IPOD_READER_FAULT", "crash");
    const player_run result =
        run(managing + "library scan " + quoted(music()) + "\ndevice ipod " + quoted(ipod()) + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, scanned_three + first_import);
}

TEST_F(ipod_import_test, a_reader_that_never_answers_is_ended_after_a_while)
{
    use_faulty_reader();
    sample_media::make_ipod(ipod(), tracks);
    const scoped_environment fault("TUNETRAIL_TEST_IPOD_READER_FAULT", "silence");
    const player_run result = run("device ipod " + quoted(ipod()) + "\necho after\n");
    EXPECT_EQ(result.status, 1);
    // The time allowed is part of the message. The "after" line then shows that the script went on
    // with the reader gone.
    EXPECT_NE(result.err.find("gave no answer in 5 s reading " + ipod().string()), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "after\n");
}

TEST_F(ipod_import_test, an_endless_answer_is_refused_once_past_what_the_database_allows)
{
    use_faulty_reader();
    sample_media::make_ipod(ipod(), tracks);
    const std::string script = "device ipod " + quoted(ipod()) + "\necho after\n";
    // The player's peak memory in kilobytes, and how long it ran.
    const auto peak_of = [&](int& status) {
        const auto began = std::chrono::steady_clock::now();
        const pid_t player = start(script);
        rusage usage{};
        EXPECT_EQ(wait4(player, &status, 0, &usage), player);
        return std::pair{usage.ru_maxrss, std::chrono::steady_clock::now() - began};
    };
    int status = 0;
    // A plain import first, without a fault, as the measure: what the player needs by itself
    // depends on the build, so only the difference can be limited.
    const long plain_peak = peak_of(status).first;
    ASSERT_EQ(status, 0) << folder.read("stderr");
    const scoped_environment fault("TUNETRAIL_TEST_IPOD_READER_FAULT", "endless");
    const auto [peak, time] = peak_of(status);
    // Well within the reader's time, and with the player's memory a few megabytes of answer
    // above that of a plain import (whatever a sanitizer adds to both).
    EXPECT_LT(time, std::chrono::seconds(4));
    // ru_maxrss is in kilobytes on Linux, so the margin is 48 megabytes. A player that stored the
    // answer for as long as it came would be past that well before the reader's time ran out.
    EXPECT_LT(peak, plain_peak + 48 * 1024) << "kilobytes; a plain import took " << plain_peak;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = folder.read("stderr");
    EXPECT_NE(err.find("answered more than the database at " + ipod().string() + " allows (over "), std::string::npos)
        << err;
    EXPECT_NE(err.find(" bytes); the answer is refused\n"), std::string::npos) << err;
}

TEST_F(ipod_import_test, glib_messages_past_the_first_hundred_are_counted_not_shown)
{
    use_faulty_reader();
    sample_media::make_ipod(ipod(), tracks);
    const scoped_environment fault("TUNETRAIL_TEST_IPOD_READER_FAULT", "chatter");
    const player_run result =
        run(managing + "library scan " + quoted(music()) + "\ndevice ipod " + quoted(ipod()) + "\n");
    EXPECT_EQ(result.err, "");
    std::string said;
    // Messages 1 to 100 are shown in their order, and the line after them says that 50 more came,
    // so the reader said 150 in all. The import's own result follows unharmed.
    for (int n = 1; n <= 100; ++n)
        said += "ipod: libgpod says \"chatter " + std::to_string(n) + "\"\n";
    EXPECT_EQ(result.out, scanned_three + said + "ipod: libgpod said 50 more, not shown\n" + first_import);
}

// The reader the player started, once it has: -1 when none is seen in a few seconds.
pid_t reader_of(pid_t player)
{
    // Five hundred looks with 10 ms between them, so about five seconds and a little more for
    // going through /proc. The player starts the reader some time after its own start, so the
    // first looks may find none.
    for (int tries = 0; tries < 500; ++tries) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            // Entries that are no processes, and processes that ended meanwhile, have no line to
            // read and are passed over. Linux keeps only the first 15 characters of a program's
            // name here, and "tunetrail-ipod-" is exactly 15.
            if (!std::getline(stat, line) || line.find("(tunetrail-ipod-") == std::string::npos)
                continue;
            // The name stands in brackets and may itself hold spaces or brackets, so the fields
            // are counted from the last closing one. Two characters further comes the state, and
            // after it the parent's pid.
            const std::size_t close = line.rfind(')');
            std::istringstream fields(line.substr(close + 2));
            char state = 0;
            pid_t parent = 0;
            fields >> state >> parent;
            if (parent == player)
                return std::stoi(entry.path().filename().string());
        }
        usleep(10000);
    }
    return -1;
}

TEST_F(ipod_import_test, time_in_which_the_player_was_stopped_does_not_count_against_its_reader)
{
    const std::string script = "device ipod " + quoted(ipod()) + "\n";
    sample_media::make_ipod(ipod(), tracks);
    // A run with the shipped reader and no fault gives the output that both cases must reproduce.
    const player_run reference = run(script);
    ASSERT_EQ(reference.status, 0) << reference.err;
    use_faulty_reader();
    struct row {
        const char* what;
        // The reader's own running time before it reads.
        const char* fault;
        // With the player, its reader is stopped too, as Ctrl-Z stops both.
        bool reader_too;
    };
    // The player stopped for longer than the five seconds the reader of so small a database has.
    // Alone, the reader goes on meanwhile; its time starts again when the player goes on.
    for (const row r : {row{"Ctrl-Z", "slow:2", true}, row{"the player alone", "slow:7", false}}) {
        const scoped_environment fault("TUNETRAIL_TEST_IPOD_READER_FAULT", r.fault);
        fs::remove_all(profile());
        const pid_t player = start(script);
        const pid_t reader = reader_of(player);
        ASSERT_GT(reader, 0) << "the player started no reader";
        // The player is stopped before its reader. In the other order the player could still see
        // its reader stopped and say so, as the next test shows, and the output would differ.
        kill(player, SIGSTOP);
        if (r.reader_too)
            kill(reader, SIGSTOP);
        // Longer than the five seconds a reader has here. In the second case the reader needs
        // seven and goes on during this time, so counting by the clock would end it the moment the
        // player continues.
        sleep(6);
        kill(player, SIGCONT);
        if (r.reader_too)
            kill(reader, SIGCONT);
        const int status = player_child::wait_status(player);
        ASSERT_TRUE(WIFEXITED(status)) << r.what;
        EXPECT_EQ(WEXITSTATUS(status), 0) << r.what;
        EXPECT_EQ(folder.read("stderr"), "") << r.what;
        EXPECT_EQ(folder.read("stdout"), reference.out) << r.what;
    }
}

TEST_F(ipod_import_test, a_stopped_reader_is_told_at_once_and_the_import_goes_on_when_it_is_continued)
{
    const std::string script = "device ipod " + quoted(ipod()) + "\n";
    sample_media::make_ipod(ipod(), tracks);
    const player_run reference = run(script);
    ASSERT_EQ(reference.status, 0) << reference.err;
    use_faulty_reader();
    // The reader stops itself before it reads.
    const scoped_environment fault("TUNETRAIL_TEST_IPOD_READER_FAULT", "stop");
    fs::remove_all(profile());
    // Started without waiting, as the test has to act while the import is under way. The reader's
    // pid is needed both for the message expected and to continue it.
    const pid_t player = start(script);
    const pid_t reader = reader_of(player);
    ASSERT_GT(reader, 0) << "the player started no reader";
    const std::string told =
        "ipod: the reader (pid " + std::to_string(reader) + ") is stopped; Ctrl-C ends the import\n";
    const auto began = std::chrono::steady_clock::now();
    // Looks every 20 ms until the output is exactly the expected line, and gives up after ten
    // seconds. The check below is stricter with its two seconds; the longer wait only makes a late
    // message visible in the failure.
    while (folder.read("stdout") != told && std::chrono::steady_clock::now() - began < std::chrono::seconds(10))
        usleep(20000);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2)) << "not told at once";
    EXPECT_EQ(folder.read("stdout"), told);
    // Longer than the five seconds the reader has: a stopped reader's time does not run.
    sleep(6);
    kill(reader, SIGCONT);
    const int status = player_child::wait_status(player);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The notice comes first and then the whole output of an undisturbed import. The stop cost
    // nothing but time.
    EXPECT_EQ(folder.read("stdout"), told + reference.out);
}

TEST_F(ipod_import_test, glib_messages_reach_the_user_as_one_quoted_line_each)
{
    sample_media::make_ipod(ipod(), tracks);
    // The database says it has one track more than it holds: libgpod warns and goes on.
    std::fstream db(ipod() / "iPod_Control/iTunes/iTunesDB", std::ios::binary | std::ios::in | std::ios::out);
    // Read through the buffer's iterators, which leave the stream's own state untouched; the same
    // stream can then be used to write.
    std::string bytes((std::istreambuf_iterator<char>(db)), {});
    const std::size_t list = bytes.find("mhlt");
    ASSERT_NE(list, std::string::npos);
    db.seekp(static_cast<std::streamoff>(list + 8));
    // Four bytes, lowest first, put 5 in the place of the number of tracks, eight bytes after the
    // mark "mhlt". The database holds four.
    db.write("\x05\0\0\0", 4);
    db.close();
    // A warning stays a warning whatever the user's G_DEBUG says.
    const scoped_environment fatal("G_DEBUG", "fatal-warnings");
    const player_run result =
        run(managing + "library scan " + quoted(music()) + "\ndevice ipod " + quoted(ipod()) + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
        scanned_three
            + "ipod: libgpod says \"iTunesDB corrupt: number of tracks (mhit hunks) inconsistent. Trying to "
              "continue.\"\n"
            + first_import);
}

TEST_F(ipod_import_test, the_first_signal_ends_the_import_and_its_reader_and_the_session_saves)
{
    use_faulty_reader();
    sample_media::make_ipod(ipod(), tracks);
    const scoped_environment fault("TUNETRAIL_TEST_IPOD_READER_FAULT", "silence");
    // The import is the script's second line, which the message on standard error names as the
    // last one run. The track made in the first line is what the saved library must contain
    // afterwards.
    const pid_t player = start("track a length=1\ndevice ipod " + quoted(ipod()) + "\necho not run\n");
    const pid_t reader = reader_of(player);
    ASSERT_GT(reader, 0) << "the player started no reader";
    const auto sent = std::chrono::steady_clock::now();
    kill(player, SIGTERM);
    const int status = player_child::wait_status(player);
    // Well before the reader's time is up.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    // No entry in /proc means that the reader has not only ended but was waited for as well.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(reader))) << "the reader was left running";
    // A stop is not a failed line.
    EXPECT_EQ(folder.read("stdout"), "ipod: the import stopped before the iPod was read; nothing was delivered\n");
    EXPECT_EQ(folder.read("stderr"), "tunetrail-player: SIGTERM after line 2; the script stops there\n");
    EXPECT_EQ(library().size(), 1U);
}

// Runs the player in a time zone on a date of faketime's, its monotonic clock real for its bounds.
class ipod_clock_test : public ipod_import_test {
protected:
    player_run run_in(const std::string& zone, const std::string& date, const std::string& script)
    {
        // faketime is named by its full path and must be there: without it these tests would run
        // on today's date and could pass or fail by chance.
        const std::string faketime = "/usr/bin/faketime";
        EXPECT_TRUE(fs::exists(faketime)) << "faketime is not installed (scripts/install-deps native)";
        const scoped_environment tz("TZ", zone);
        // The monotonic clock stays real, because the player measures its waiting times with it.
        // The variables are put back when this method returns, after the player has ended.
        const scoped_environment monotonic("FAKETIME_DONT_FAKE_MONOTONIC", "1");
        // A sanitizer build runs with faketime's library loaded before its runtime.
        const char* asan = std::getenv("ASAN_OPTIONS");
        // What the variable already held is kept and the new option added after a colon. The old
        // text is copied into the new string before the variable is changed.
        const scoped_environment sanitizer(
            "ASAN_OPTIONS", std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
        // The date is faketime's first argument and the player's command its rest. The wrapper is
        // emptied right after, so that a later plain run() has the real date.
        wrapper = {faketime, date};
        player_run result = run(script);
        wrapper.clear();
        return result;
    }
    std::string import() const { return "device ipod " + quoted(ipod()) + "\n"; }
    // The two plays that find a library track, in the order they were played. The live Early Bus
    // is not among them, as it waits.
    std::string history() const
    {
        return "0\t" + (music() / "dusk.flac").string() + "\n1\t" + (music() / "bus.mp3").string() + "\n";
    }
};

TEST_F(ipod_clock_test, a_daylight_saving_change_or_a_trip_between_imports_delivers_nothing_again)
{
    // A zone and a date for the first import and for the later one. An iPod keeps wall-clock
    // times, so a wrong conversion would move the old plays by an hour or more and make them look
    // like new ones.
    struct row {
        const char* what;
        const char* zone;
        const char* date;
        const char* later_zone;
        const char* later_date;
    };
    const row rows[] = {
        {"the autumn change", "America/New_York", "2024-11-02 12:00:00", "America/New_York", "2024-11-04 12:00:00"},
        {"the spring change", "America/New_York", "2024-03-09 12:00:00", "America/New_York", "2024-03-11 12:00:00"},
        {"a trip west", "Europe/Berlin", "2024-05-02 12:00:00", "America/Los_Angeles", "2024-05-03 12:00:00"},
        {"a trip east", "America/Los_Angeles", "2024-05-02 12:00:00", "Asia/Tokyo", "2024-05-03 12:00:00"},
    };
    for (const row& r : rows) {
        fs::remove_all(profile());
        fs::remove_all(ipod());
        sample_media::make_ipod(ipod(), tracks);
        const player_run first =
            run_in(r.zone, r.date, managing + "library scan " + quoted(music()) + "\n" + import() + "quit\n");
        EXPECT_EQ(first.out, scanned_three + first_import) << r.what;
        const std::string remembered_then = folder.read("profile/devices.tsv");
        const player_run later = run_in(r.later_zone, r.later_date, import() + "pending\nshow History\n");
        EXPECT_EQ(later.err, "") << r.what;
        EXPECT_EQ(later.out,
            since_sync + "0 queued, 0 without a library track, 2 delivered before, 1 counted before" + one_waits + "0\n"
                + history())
            << r.what;
        // Not a byte of what is remembered may change: the stamps are compared as the same
        // instants, although the second import works under another offset.
        EXPECT_EQ(folder.read("profile/devices.tsv"), remembered_then) << r.what;
    }
}

TEST_F(ipod_clock_test, each_play_is_stamped_in_utc_by_the_offset_of_its_own_date)
{
    // Wall-clock times on the iPod in New York, and the UTC instants they stand for.
    struct play {
        const char* what;
        std::int64_t wall;
        std::int64_t utc;
    };
    // New York is four hours behind UTC in summer and five in winter: 1730548800 + 14400 =
    // 1730563200 for the day before the autumn change, 1730721600 + 18000 = 1730739600 for the day
    // after it. The repeated hour uses the four of summer, the skipped one the five of winter.
    const play plays[] = {
        {"the day before the autumn change, in summer time", 1730548800 /* 2024-11-02 12:00 */, 1730563200},
        {"the hour the autumn change repeats: its earlier instant", 1730597400 /* 2024-11-03 01:30 */, 1730611800},
        {"the day after the autumn change, in winter time", 1730721600 /* 2024-11-04 12:00 */, 1730739600},
        {"the hour the spring change skips: the offset before it", 1710037800 /* 2024-03-10 02:30 */, 1710055800},
        // The edges of the changes, to the second.
        {"the last second before the spring change", 1710035999 /* 2024-03-10 01:59:59 */, 1710053999},
        {"the first second the spring change skips", 1710036000 /* 2024-03-10 02:00:00 */, 1710054000},
        {"the last second of the repeated hour", 1730599199 /* 2024-11-03 01:59:59 */, 1730613599},
        {"the first second after the repeated hour", 1730599200 /* 2024-11-03 02:00:00 */, 1730617200},
    };
    std::vector<sample_media::ipod_track> on_ipod;
    std::vector<std::pair<std::uint32_t, std::int64_t>> expected;
    for (std::uint32_t n = 0; n < std::size(plays); ++n) {
        // Each track its own number of plays, to tell them apart in what is remembered.
        on_ipod.push_back({"Away " + std::to_string(n), "The Trail", "Elsewhere", 1, 1, n + 1, plays[n].wall});
        expected.push_back({n + 1, plays[n].utc});
    }
    // Read in summer and in winter: the date of reading changes nothing.
    for (const char* date : {"2024-07-01 12:00:00", "2025-01-15 12:00:00"}) {
        fs::remove_all(profile());
        fs::remove_all(ipod());
        sample_media::make_ipod(ipod(), on_ipod);
        const player_run result = run_in("America/New_York", date, managing + import());
        EXPECT_EQ(result.err, "") << date;
        const auto devices = devices_of(folder.read("profile/devices.tsv"));
        ASSERT_EQ(devices.size(), 1U) << date;
        EXPECT_EQ(remembered(devices[0]), expected) << date;
        // The waiting plays carry the same stamps.
        std::vector<std::pair<std::uint32_t, std::uint64_t>> waiting;
        for (const auto& w : devices[0].waiting)
            waiting.push_back({w.play_count, w.last_played});
        std::sort(waiting.begin(), waiting.end());
        ASSERT_EQ(waiting.size(), std::size(plays)) << date;
        for (std::size_t n = 0; n < std::size(plays); ++n)
            EXPECT_EQ(waiting[n].second, std::stoull(host_time(plays[n].utc))) << date << ": " << plays[n].what;
    }
}

TEST_F(ipod_clock_test, a_count_lower_than_remembered_is_a_reset_and_the_plays_after_it_are_new)
{
    const char* zone = "Australia/Sydney";
    sample_media::make_ipod(ipod(), tracks);
    ASSERT_EQ(
        run_in(zone, "2024-05-02 12:00:00", managing + "library scan " + quoted(music()) + "\n" + import() + "quit\n")
            .status,
        0);
    // The iPod restored: every count starts again; then Dusk is played once, a count of 1
    // below the 2 remembered.
    sample_media::set_play_counts(ipod(), {0, 0, 0, 0});
    // Dusk is the only track with a play since the restore. The others have zeros in both places,
    // and the live Early Bus still waits from before.
    sample_media::write_play_counts(ipod(), {{1, 1714700000}, {0, 0}, {0, 0}, {0, 0}});
    const player_run restored = run_in(zone, "2024-05-03 12:00:00", import() + "pending\nquit\n");
    // A count below the one remembered cannot come from further playing, so the import takes all
    // of it as new: one play is queued and not "minus one".
    EXPECT_EQ(restored.out,
        "ipod: 1 track played 1 time since the iPod's last sync: 1 queued, 0 without a library track" + one_waits
            + enter_history + "1\n");
    // The new count is the baseline from then on.
    const player_run again = run_in(zone, "2024-05-04 12:00:00", import());
    // The same entry is now delivered. Had the old count of 2 been kept, the 1 would look like a
    // reset at every import and be delivered each time.
    EXPECT_EQ(again.out,
        "ipod: 1 track played 1 time since the iPod's last sync: 0 queued, 0 without a library track, 1 delivered "
        "before"
            + one_waits);
}

TEST_F(ipod_clock_test, a_play_that_waits_is_counted_once_and_delivered_once_its_library_track_comes)
{
    const char* zone = "Asia/Kolkata";
    sample_media::make_ipod(ipod(), tracks);
    const player_run first = run_in(zone, "2024-05-02 12:00:00",
        managing + "library scan " + quoted(music()) + "\n" + import() + import() + "device waiting\nquit\n");
    const std::string waits_listed = "database ";
    // The output is compared piece by piece, since "device waiting" at its end prints the id of
    // the database, which is not known beforehand.
    EXPECT_EQ(first.out.substr(0, scanned_three.size() + first_import.size()), scanned_three + first_import);
    // The second import neither counts the live Early Bus as new nor lists it again.
    const std::string second =
        since_sync + "0 queued, 0 without a library track, 1 counted before, 2 queued already" + one_waits;
    EXPECT_EQ(first.out.substr(scanned_three.size() + first_import.size(), second.size()), second);
    EXPECT_NE(
        first.out.find(" (\"Tunetrail test\"): 1 play waits for a library track\n" + live_unmatched), std::string::npos)
        << first.out;

    // The library gains the live album's track: the next import delivers the play, once.
    sample_media::write_audio(music() / "live.flac", audio_format::flac, 3,
        {{"TITLE", {"Early Bus"}}, {"ARTIST", {"The Trail"}}, {"ALBUM", {"Night Songs (Live)"}}, {"TRACKNUMBER", {"2"}},
            {"DISCNUMBER", {"1"}}});
    // Two imports in one session. The first finds the track for the play that waited and queues
    // it; the second must not queue it again. Until the quit writes it, the play is still listed
    // as waiting.
    const player_run matched =
        run_in(zone, "2024-05-03 12:00:00", "library scan " + quoted(music()) + "\n" + import() + import() + "quit\n");
    EXPECT_NE(matched.out.find(since_sync
                  + "1 queued (1 of them waited for a library track), 0 without a library track, 2 delivered before, "
                    "1 counted before; 1 play waits for a library track; device waiting lists them\n"
                  + enter_history + since_sync
                  + "0 queued, 0 without a library track, 2 delivered before, 1 counted before; 1 play waits for a "
                    "library track; device waiting lists them\n"),
        std::string::npos)
        << matched.out;
    const player_run after = run_in(zone, "2024-05-04 12:00:00", import() + "device waiting\nshow History\n");
    // Three delivered and none left over. The line about waiting plays is gone, and the live track
    // stands once in the history, after the two written in the first session.
    EXPECT_EQ(after.out,
        since_sync + "0 queued, 0 without a library track, 3 delivered before\nno plays wait for a library track\n"
            + history() + "2\t" + (music() / "live.flac").string() + "\n");
    EXPECT_TRUE(devices_of(folder.read("profile/devices.tsv"))[0].waiting.empty());
}

TEST_F(ipod_clock_test, a_podcast_without_a_library_track_is_counted_once_as_not_music_and_a_music_video_waits)
{
    constexpr std::uint32_t podcast = 0x04;
    constexpr std::uint32_t music_video = 0x20;
    // The last value of each entry is its kind. The podcast has no track or disc number and the
    // two videos have both; of the videos only the one named Dusk has tags that a library track
    // has.
    sample_media::make_ipod(ipod(),
        {{"Episode 12", "Trail Talk", "Trail Talk", 0, 0, 1, 1714550400, podcast},
            {"Dusk (video)", "The Trail", "Night Songs", 1, 1, 1, 1714550460, music_video},
            {"Dusk", "The Trail", "Night Songs", 1, 1, 1, 1714550520, music_video}});
    const char* zone = "Europe/London";
    const player_run first =
        run_in(zone, "2024-05-02 12:00:00", managing + "library scan " + quoted(music()) + "\n" + import());
    // The music video of a library song is matched as a song; the other waits; the podcast does not.
    EXPECT_EQ(first.out,
        scanned_three
            + "ipod: 3 tracks played 3 times since the iPod's last sync: 1 queued, 1 without a library track, 1 not "
              "music"
            + one_waits + enter_history
            + "ipod: no library track has the tags of TITLE=\"Dusk (video)\" ARTIST=\"The Trail\" ALBUM=\"Night "
              "Songs\" TRACKNUMBER=\"1\" DISCNUMBER=\"1\"\n");
    const player_run again = run_in(zone, "2024-05-03 12:00:00", import());
    // The podcast is remembered as counted, just like the waiting video, so it is neither reported
    // as "not music" again nor looked up a second time.
    EXPECT_EQ(again.out,
        "ipod: 3 tracks played 3 times since the iPod's last sync: 0 queued, 0 without a library track, 1 delivered "
        "before, 2 counted before"
            + one_waits);
}

TEST_F(ipod_clock_test, a_play_counts_file_of_another_length_credits_no_play)
{
    struct row {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::int64_t>> entries;
    };
    // The database has four tracks. The entries are tied to them only by their place, so with five
    // or three there is no telling which belongs to which.
    const row rows[] = {
        {"longer than the database", {{3, 1714600000}, {1, 1714600100}, {1, 1714600200}, {1, 1714600300}, {2, 5}}},
        {"shorter than the database", {{3, 1714600000}, {1, 1714600100}, {1, 1714600200}}},
    };
    const char* zone = "America/Sao_Paulo";
    for (const row& r : rows) {
        fs::remove_all(profile());
        fs::remove_all(ipod());
        sample_media::make_ipod(ipod(), tracks);
        ASSERT_EQ(run_in(zone, "2024-05-02 12:00:00",
                      managing + "library scan " + quoted(music()) + "\n" + import() + "quit\n")
                      .status,
            0);
        const std::string remembered_then = folder.read("profile/devices.tsv");
        sample_media::write_play_counts(ipod(), r.entries);
        const player_run other = run_in(zone, "2024-05-03 12:00:00", import() + "pending\n");
        // No play is taken even from entries that look usable: Dusk's would be one with a new
        // count. The play that waited from before still waits, and the message gives both numbers.
        EXPECT_EQ(other.out,
            "ipod: 0 tracks played 0 times since the iPod's last sync: 0 queued, 0 without a library track" + one_waits
                + "ipod: the Play Counts file has " + std::to_string(r.entries.size())
                + " entries for the database's 4 tracks: it was written for another database, and none of its plays "
                  "is credited\n0\n")
            << r.what;
        // A file that was not credited must not be remembered either, or the plays of a right one
        // later would be measured against wrong counts.
        EXPECT_EQ(folder.read("profile/devices.tsv"), remembered_then) << r.what;
    }
}

TEST_F(ipod_import_test, a_play_of_a_track_the_last_scan_marked_gone_has_no_library_track)
{
    sample_media::make_ipod(ipod(), tracks);
    ASSERT_EQ(run("library scan " + quoted(music()) + "\n").status, 0);
    fs::remove(music() / "dusk.flac");
    const player_run result =
        run(managing + "library scan " + quoted(music()) + "\ndevice ipod " + quoted(ipod()) + "\n");
    // Only Early Bus is queued. Dusk's track is still in the library with the same tags, but its
    // mark keeps the play from it, so the play waits beside the live one.
    EXPECT_NE(result.out.find(since_sync + "1 queued, 2 without a library track; 2 plays wait for a library track"),
        std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("ipod: no library track has the tags of TITLE=\"Dusk\""), std::string::npos)
        << result.out;
}

TEST_F(ipod_import_test, a_play_in_flight_through_two_imports_and_dropped_by_the_flush_is_offered_again)
{
    sample_media::make_ipod(ipod(), tracks);
    const std::string import = "device ipod " + quoted(ipod()) + "\n";
    // Managing off: the flush of the local play drops what it takes.
    const player_run dropped = run("set scrobble on\nlibrary scan " + quoted(music()) + "\n" + import + import + "play "
        + quoted(music() / "bus.mp3") + "\nwait 3\nstop end\n" + import);
    // The quit drops the plays the third import queued.
    EXPECT_EQ(dropped.err,
        "tunetrail-player: quit: 2 queued iPod plays were dropped, not written: managing is off (set manage on); the "
        "next import offers them again\n");
    const std::string warning = "ipod: the queued plays will not be written: managing is off (set manage on); the "
                                "flush drops them and the next import offers them again\n";
    // The lines stand in the order of the script. The second import prints no warning, as it
    // queued nothing; the third one does, and finds both plays on offer again.
    EXPECT_EQ(dropped.out,
        scanned_three + since_sync + "2 queued, 1 without a library track" + one_waits + warning + live_unmatched
            + queued_already
            + "ipod: 2 queued iPod plays were dropped, not written: managing is off (set manage on); the next import "
              "offers them again\n"
            + since_sync + "2 queued, 0 without a library track, 1 counted before" + one_waits + warning);
}

TEST_F(ipod_import_test, device_forget_of_a_name_two_ipods_share_names_both_and_forgets_neither)
{
    const fs::path other = root() / "other";
    sample_media::make_ipod(ipod(), tracks, "0x000a27001122aabb");
    // The same tracks and the same name on a second iPod; only the GUID differs, so the name alone
    // cannot say which is meant.
    sample_media::make_ipod(other, tracks, "0x000a270011223344");
    ASSERT_EQ(run(managing + "library scan " + quoted(music()) + "\ndevice ipod " + quoted(ipod()) + "\ndevice ipod "
                  + quoted(other) + "\nquit\n")
                  .status,
        0);
    const player_run shared = run("device forget \"Tunetrail test\"\n");
    EXPECT_EQ(shared.err,
        "1: device: the name \"Tunetrail test\" is shared by 2 iPods: FirewireGuid 000A27001122AABB, FirewireGuid "
        "000A270011223344; forget one by its identity\n");
    // The refused command must leave both records: picking the first match would forget an iPod
    // the user may not have meant.
    EXPECT_EQ(devices_of(folder.read("profile/devices.tsv")).size(), 2U);
    // Forgotten by its identity, with its waiting play: its next import is a first one.
    const player_run forgotten =
        run("device forget \"FirewireGuid 000A27001122AABB\"\ndevice waiting\ndevice ipod " + quoted(ipod()) + "\n");
    EXPECT_EQ(forgotten.err, "");
    // Up to the waiting play's own line the output has the confirmation and then just the other
    // iPod. The forgotten one took its waiting play with it.
    EXPECT_EQ(forgotten.out.substr(0, forgotten.out.find(live_unmatched)),
        "ipod: forgot FirewireGuid 000A27001122AABB; its next import is a first one\n"
        "FirewireGuid 000A270011223344 (\"Tunetrail test\"): 1 play waits for a library track\n");
    EXPECT_NE(forgotten.out.find(live_unmatched + first_import), std::string::npos) << forgotten.out;
}

#ifdef TUNETRAIL_TAGLIB_FAULTS_PATH
// The tests of the tag readers run them with a library preloaded, which the sanitizers' builds
// cannot.

// The pids of `parent`'s children whose program name begins with `name` (as /proc cuts it).
[[maybe_unused]] std::vector<pid_t> children_named(pid_t parent, const std::string& name)
{
    // Reads /proc as reader_of() does, but once and for all matching children, so a caller that
    // waits for readers has to repeat the call. A child that has ended but was not waited for yet
    // is still listed.
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.find("(" + name) == std::string::npos)
            continue;
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent_pid = 0;
        fields >> state >> parent_pid;
        if (parent_pid == parent)
            found.push_back(std::stoi(entry.path().filename().string()));
    }
    return found;
}
#endif

TEST_F(real_inputs_test, a_rescan_of_an_unchanged_folder_writes_no_profile_file)
{
    const fs::path music = root() / "music";
    fs::create_directories(music);
    sample_media::write_audio(music / "a.flac", audio_format::flac, 1, song("A"));
    sample_media::write_audio(music / "b.mp3", audio_format::mp3, 1, song("B"));
    ASSERT_EQ(run("library scan " + quoted(music) + "\n").status, 0);
    // Both the time of the last write and the contents are taken. The contents alone would not
    // show a file that was written again with the same text.
    const auto stamps = [&] {
        std::map<std::string, std::pair<fs::file_time_type, std::string>> files;
        for (const auto& entry : fs::directory_iterator(profile())) {
            // The lock file is left out, as this is about the files that hold the profile's data.
            if (entry.path().filename() != "player.lock")
                files[entry.path().filename().string()] = {
                    entry.last_write_time(), folder.read("profile/" + entry.path().filename().string())};
        }
        return files;
    };
    const auto before = stamps();
    const player_run again = run("library scan " + quoted(music) + "\n");
    EXPECT_EQ(again.out, summary(2, 0, 0, 2));
    EXPECT_EQ(stamps(), before);
}

TEST_F(real_inputs_test, a_file_that_crashes_or_hangs_taglib_costs_that_file_and_the_session_keeps_its_plays)
{
#ifndef TUNETRAIL_TAGLIB_FAULTS_PATH
    // Skipped and not left out of the build, so that the report of such a build still names the
    // test.
    GTEST_SKIP() << "a preloaded library needs a build without the sanitizers";
#else
    struct row {
        const char* what;
        const char* name;
        // Empty where the file is read after all.
        std::string reason;
    };
    // The third file's name tells the cases apart. Three of them cost that file and name the
    // cause; the second is the one where a new try succeeds, so no reason is expected and all six
    // files are read.
    const row rows[] = {
        {"a crash", "3 crashes-taglib.flac", "TagLib crashed reading it (signal 11)"},
        {"a crash that reading the file alone does not repeat", "3 crashes-once.flac", ""},
        {"a hang", "3 hangs-taglib.flac", "TagLib gave no answer in 5 s reading it; its reader was ended"},
        {"an answer out of its form", "3 garbles-answer.flac",
            "the tag reader answered out of its form reading it: a record of unknown kind 90"},
    };
    const fs::path music = root() / "music";
    // Set for the test's own process and inherited by every player started from here on, and by
    // the readers that player starts. It is taken back at the end of the test.
    const scoped_environment preload("LD_PRELOAD", TUNETRAIL_TAGLIB_FAULTS_PATH);
    const scoped_environment once("TUNETRAIL_TEST_CRASHED_ONCE", (root() / "crashed once").string());
    for (const row& r : rows) {
        fs::remove_all(profile());
        fs::remove_all(music);
        // Removed before each round, so that nothing a player left there in an earlier one changes
        // how the next behaves.
        fs::remove(root() / "crashed once");
        fs::create_directories(music);
        // Files on both sides of the marked one, in the same reader's block.
        for (int i = 1; i <= 6; ++i) {
            const std::string name = i == 3 ? r.name : std::to_string(i) + ".flac";
            sample_media::write_audio(music / name, audio_format::flac, 1, song("Song " + std::to_string(i)));
        }
        // A play is finished before the scan begins, so the session has something to lose. The 1
        // after the folder keeps the scan to a single thread, and so all six files with one
        // reader.
        const player_run result = run(managing + "track before TITLE=Before length=3\nplay before\nwait 3\nstop end\n"
            + "library scan " + quoted(music) + " 1\nshow History\n");
        EXPECT_EQ(result.status, 0) << r.what;
        const bool blamed = !r.reason.empty();
        EXPECT_EQ(result.err, blamed ? (music / r.name).string() + ": " + r.reason + "\n" : "") << r.what;
        EXPECT_EQ(result.out, (blamed ? summary(5, 5, 0, 0, 1) : summary(6, 6, 0, 0)) + "0\tbefore\n") << r.what;
        // The session's play was saved with the scan's tracks.
        const auto tracks = library();
        // The files read and the track "before", which the script made: 5 + 1 where a file was
        // given up, 6 + 1 where all were read.
        EXPECT_EQ(tracks.size(), blamed ? 6U : 7U) << r.what;
        EXPECT_NE(folder.read("profile/playlists.tsv").find("before"), std::string::npos) << r.what;
    }
#endif
}

TEST_F(real_inputs_test, time_a_reader_spends_stopped_is_not_counted_as_a_hang)
{
#ifndef TUNETRAIL_TAGLIB_FAULTS_PATH
    GTEST_SKIP() << "a preloaded library needs a build without the sanitizers";
#else
    const fs::path music = root() / "music";
    fs::create_directories(music);
    for (int i = 1; i <= 4; ++i) {
        // The slow file is the third of four, so the progress stands at "2 of 4" while its reader
        // is busy; that is the moment the callback below waits for.
        const std::string name = i == 3 ? "3 slow-taglib.flac" : std::to_string(i) + ".flac";
        sample_media::write_audio(music / name, audio_format::flac, 1, song("Song " + std::to_string(i)));
    }
    const scoped_environment preload("LD_PRELOAD", TUNETRAIL_TAGLIB_FAULTS_PATH);
    // Ctrl-Z stops the player and its readers alike; a reader may be stopped alone too.
    for (const bool player_too : {true, false}) {
        fs::remove_all(profile());
        bool stopped = false;
        const player_run result =
            run("library scan " + quoted(music) + " 1\n", {}, true, false, [&](pid_t player, const std::string& err) {
                // While the reader is over the slow file.
                if (stopped || err.find("2 of 4 files read") == std::string::npos)
                    return;
                const std::vector<pid_t> readers = children_named(player, "tunetrail-tag-");
                ASSERT_FALSE(readers.empty());
                std::vector<pid_t> held = readers;
                if (player_too)
                    held.push_back(player);
                // The readers come first in the list and the player, if at all, last; the signals
                // follow that order both times.
                for (const pid_t pid : held)
                    kill(pid, SIGSTOP);
                // Longer than a reader may take over a file.
                sleep(6);
                for (const pid_t pid : held)
                    kill(pid, SIGCONT);
                // The flag is checked after the run: a scan that never showed the expected
                // progress would otherwise pass without anything having been stopped.
                stopped = true;
            });
        EXPECT_TRUE(stopped) << player_too;
        EXPECT_EQ(result.status, 0) << player_too;
        EXPECT_EQ(result.out, summary(4, 4, 0, 0)) << player_too;
        EXPECT_EQ(result.err.find("TagLib"), std::string::npos) << player_too << result.err;
    }
#endif
}

#ifdef TUNETRAIL_TAGLIB_FAULTS_PATH
// Whether `pid` runs: a process ended but not yet waited for by whoever adopted it does not.
bool running(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // Three conditions in turn: the process has an entry, the line has the end of the name, and
    // the state two characters on is not Z, which marks a process that has ended and only waits to
    // be collected. The order keeps the index within the line.
    return std::getline(stat, line) && line.rfind(')') != std::string::npos && line[line.rfind(')') + 2] != 'Z';
}
#endif

TEST_F(real_inputs_test, a_reader_ends_with_its_player_even_where_taglib_loops)
{
#ifndef TUNETRAIL_TAGLIB_FAULTS_PATH
    GTEST_SKIP() << "a preloaded library needs a build without the sanitizers";
#else
    const fs::path music = root() / "music";
    fs::create_directories(music);
    sample_media::write_audio(music / "1 hangs-taglib.flac", audio_format::flac, 1, song("Song"));
    const scoped_environment preload("LD_PRELOAD", TUNETRAIL_TAGLIB_FAULTS_PATH);
    folder.write("script.tt", "library scan " + quoted(music) + " 1\n");
    // Started directly, as run() would wait for a player that hangs. Its output goes to /dev/null,
    // for only the processes matter here.
    const pid_t player = player_child::start(
        {TUNETRAIL_PLAYER_PATH, "--profile", profile().string(), (root() / "script.tt").string()}, [] {
            const int null = open("/dev/null", O_RDWR);
            return null >= 0 && dup2(null, 1) >= 0 && dup2(null, 2) >= 0;
        });
    std::vector<pid_t> readers;
    // Waits up to about five seconds for the first reader to show itself. Killing the player
    // earlier would test nothing.
    for (int tries = 0; tries < 500 && readers.empty(); ++tries) {
        readers = children_named(player, "tunetrail-tag-");
        usleep(10000);
    }
    ASSERT_FALSE(readers.empty()) << "the player started no reader";
    // As the system's out-of-memory killer or `kill -9` would.
    kill(player, SIGKILL);
    player_child::wait_status(player);
    // Gives the system up to a second to end the reader. running() and not a look for its /proc
    // entry, because the player that would have collected it is dead.
    for (int tries = 0; tries < 100 && running(readers.front()); ++tries)
        usleep(10000);
    EXPECT_FALSE(running(readers.front())) << "the reader outlived its player";
#endif
}

TEST_F(real_inputs_test, ctrl_c_ends_the_readers_and_stops_the_scan_blaming_no_file)
{
#ifndef TUNETRAIL_TAGLIB_FAULTS_PATH
    GTEST_SKIP() << "a preloaded library needs a build without the sanitizers";
#else
    const fs::path music = root() / "music";
    fs::create_directories(music);
    // A reader that never answers holds the scan while the user presses Ctrl-C.
    for (int i = 1; i <= 8; ++i) {
        // The fifth of eight files holds up its reader, so the scan cannot finish before the
        // signal comes.
        const std::string name = i == 5 ? "5 hangs-taglib.flac" : std::to_string(i) + ".flac";
        sample_media::write_audio(music / name, audio_format::flac, 1, song("Song " + std::to_string(i)));
    }
    const scoped_environment preload("LD_PRELOAD", TUNETRAIL_TAGLIB_FAULTS_PATH);
    bool sent = false;
    std::vector<pid_t> readers;
    const auto begun = std::chrono::steady_clock::now();
    const player_run stopped = run("library scan " + quoted(music) + " 2\necho not run\n", {}, true, false,
        [&](pid_t player, const std::string& err) {
            // One signal is enough, and it is sent only once a line about files read has appeared,
            // so that the readers exist by then.
            if (sent || err.find(" files read") == std::string::npos)
                return;
            // A terminal's Ctrl-C reaches the player and every reader alike.
            readers = children_named(player, "tunetrail-tag-");
            kill(player, SIGINT);
            for (const pid_t reader : readers)
                kill(reader, SIGINT);
            sent = true;
        });
    ASSERT_TRUE(sent);
    EXPECT_FALSE(readers.empty()) << "no reader seen while the scan read";
    // Before the hung file's time is up.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(4));
    EXPECT_EQ(stopped.status, 128 + SIGINT);
    // Four files were read and are kept. The hung file and those not reached are in no count, the
    // unreadable one included, as stopping the scan says nothing about them.
    EXPECT_EQ(stopped.out, "library scan: scan stopped after 4 files; those kept\n" + summary(4, 4, 0, 0));
    // The readers end by the same signal, which must not be mistaken for TagLib crashing over a
    // file.
    EXPECT_EQ(stopped.err.find("TagLib"), std::string::npos) << stopped.err;
    EXPECT_EQ(library().size(), 4U);
    for (const pid_t reader : readers)
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(reader))) << "a reader was left running";
#endif
}

} // namespace
