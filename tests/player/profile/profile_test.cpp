// The profile folder: what it keeps between runs, how it survives damage, and that a save never
// loses the previous files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "text/utf8_path.h"
#include "config_bytes.h"
#include "profile/atomic_file.h"
#include "profile/profile.h"
#include "profile_records.h"
#include "scratch_folder.h"

namespace {

// Saves, damages and reloads a profile in a scratch folder, then compares the contents and the
// damage report with what is expected. Files get there through profile::save or as raw bytes
// through folder.write; load() then reads them back and leaves the report text in damage. That
// text belongs to the latest load() alone, so it must be checked before loading again. The fixture
// is new for each test, but the rows of one table share its folder. The later tests cut saves off
// or block them, to show which files a load then believes.
class profile_test : public ::testing::Test {
protected:
    // Makes a new profile object each time, so the contents come from the folder and not from the
    // object that saved them. The damage is turned into text here, which lets a test compare whole
    // reports, wording and order included, with one string.
    profile_contents load()
    {
        profile_damage found;
        profile_contents contents = profile(folder.path()).load(found);
        std::ostringstream err;
        found.report(err);
        damage = err.str();
        return contents;
    }

    scratch_folder folder;
    std::string damage;
};

profile_contents awkward_contents()
{
    profile_contents c;
    c.tracks = {
        // A scanned track, its file gone: the scan's fields come back with it.
        {"a", {{"TITLE", {"Tab\there"}}, {"ARTIST", {"Line\nbreak", "Second artist"}}}, 243.6,
            player_track::file_stamp{
                18446744073709551615ULL, -1000000001, 9223372036854775807LL, 1, 2049, 18446744073709551615ULL},
            true},
        {"b\\c", {{"TITLE", {"Back\\slash and \\t literally"}}, {"COMMENT", {"a=b=c", ""}}}, 0.0, {}, true},
        {"caf\xC3\xA9", {{"TITLE", {"Carriage\rreturn"}}}, 194.0000001, player_track::file_stamp{0, 0, 0, 0, 0, 0},
            false},
        {"bare", {}, 1.0, {}, false},
        // Control bytes a script may hold in a token: escaped, so that they read back.
        {"esc\x1B[0m", {{"TITLE", {"bell\x07 and delete\x7F"}}}, 3.0, {}, false},
    };
    c.playlists = {
        {"Recent plays", {{"a", false}, {"b\\c", true}, {"a", false}}},
        {"", {{"bare", false}}},
        {"Empty", {}},
        {"Tab\tand\nnewline \\", {{"caf\xC3\xA9", true}}},
        {"\x01\x1F", {{"esc\x1B[0m", false}}},
    };
    // A key of no setting, and a payload of bytes that text would not survive.
    c.config = config_bytes::record(
        {0x01020304, 0x0506, 0x0708, {0, '\n', '\r', 0x1A, 0xFF, 0, 0, 0}}, {0x00, 0xFF, '\n', '\r', 0x1A, 0x00});
    c.devices = {{"FirewireGuid 000A27001122AABB", 133590246000000000,
                     {{0, 0, 0}, {7, 4294967295U, 133590246000000000}, {18446744073709551615ULL, 1, 5}}, "Tab\there\\",
                     18446744073709551615ULL, 7},
        {"folder /media/x\t\\y", 0}, {"folder C:\\Music\\Tab\there", 18446744073709551615ULL}};
    return c;
}

TEST_F(profile_test, round_trip_keeps_every_byte)
{
    const profile_contents saved = awkward_contents();
    profile(folder.path()).save(saved);
    EXPECT_EQ(load(), saved);
    EXPECT_EQ(damage, "");
}

// A library larger than the staged writer's buffer goes out in pieces, and its mark is written
// over its start at the end: each piece lands in its place, in order.
TEST_F(profile_test, a_library_written_in_pieces_reads_back_whole)
{
    profile_contents saved = awkward_contents();
    for (int n = 0; n < 30'000; ++n)
        saved.tracks.push_back({"track " + std::to_string(n),
            {{"TITLE", {std::string(40, static_cast<char>('a' + n % 26))}}}, static_cast<double>(n), {}, false});
    profile(folder.path()).save(saved);
    ASSERT_GT(std::filesystem::file_size(folder.path() / "library.tsv"), 1u << 20);
    EXPECT_EQ(load(), saved);
    EXPECT_EQ(damage, "");
}

#ifndef _WIN32
// A disk that fills during a large library's save, whose text is made on several threads: the
// save fails with the disk's error (no thread left waiting), and the saved profile stays whole.
TEST_F(profile_test, a_large_save_the_disk_cannot_hold_fails_and_keeps_the_saved_profile)
{
    const profile_contents before = awkward_contents();
    profile(folder.path()).save(before);
    profile_contents larger = before;
    for (int n = 0; n < 100'000; ++n)
        larger.tracks.push_back({"track " + std::to_string(n),
            {{"TITLE", {std::string(40, static_cast<char>('a' + n % 26))}}}, static_cast<double>(n), {}, false});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A full disk, as far as this process's writes go: a write past 1 MiB fails (EFBIG).
        const rlimit limit = {1 << 20, 1 << 20};
        std::signal(SIGXFSZ, SIG_IGN);
        alarm(60);
        bool failed_so = false;
        try {
            if (setrlimit(RLIMIT_FSIZE, &limit) == 0)
                profile(folder.path()).save(larger);
        } catch (const std::exception& e) {
            failed_so = std::string(e.what()).find(std::strerror(EFBIG)) != std::string::npos;
        }
        _exit(failed_so ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(load(), before);
    EXPECT_EQ(damage, "");
}
#endif

TEST_F(profile_test, files_are_one_record_a_line_with_escapes)
{
    profile_contents c;
    c.tracks = {{"a", {{"TITLE", {"One\tTwo"}}, {"ARTIST", {"X", "Y"}}}, 243.6, {}, false}};
    c.playlists = {{"Recent\\plays", {{"a", false}, {"a", true}}}, {"", {}}};
    c.config = config_bytes::record(config_bytes::manage_enabled, {1, 2, 3});
    profile(folder.path()).save(c);
    // Each text file's first line is its mark: the save that wrote it and the length after it
    // (library.tsv's padded to the width of any length, as it is put in place after the text).
    EXPECT_EQ(folder.read("library.tsv"),
        "=tunetrail-profile\tform=2\tsave=1\tlength=41                  "
        "\na\t243.6\tTITLE=One\\tTwo\tARTIST=X\tARTIST=Y\n");
    EXPECT_EQ(profile_records::of(folder.read("playlists.tsv")), "Recent\\\\plays\t-a\t+a\n\n");
    EXPECT_EQ(folder.read("config.bin"), std::string(c.config.begin(), c.config.end()));
    EXPECT_EQ(folder.read("devices.tsv"), "=tunetrail-profile\tform=2\tsave=1\tlength=0\n");
    // save.marks names each file's save and whole length; config.bin's bytes are the module's.
    EXPECT_EQ(folder.read("save.marks"),
        "tunetrail-player profile marks\nform=2\nsave=1\nlibrary.tsv\tsave=1\tlength=102\n"
        "playlists.tsv\tsave=1\tlength=64\nconfig.bin\tsave=1\tlength="
            + std::to_string(c.config.size()) + "\ndevices.tsv\tsave=1\tlength=42\n");
    c.devices = {{"folder /m/Tab\there", 5}, {"FirewireGuid 00AB", 133590246000000000}};
    profile(folder.path()).save(c);
    EXPECT_EQ(profile_records::of(folder.read("devices.tsv")),
        "folder /m/Tab\\there\t5\nFirewireGuid 00AB\t133590246000000000\n");
    // Each iPod's tracks follow its line, in dbid order, as id, play count and last play.
    c.devices = {{"serial 8K", 0, {{2, 10, 1000}, {30, 0, 0}}}};
    profile(folder.path()).save(c);
    EXPECT_EQ(profile_records::of(folder.read("devices.tsv")), "serial 8K\t0\n\t2\t10\t1000\n\t30\t0\t0\n");
    // Its name, plays delivered and latest play, once there are any.
    c.devices = {{"serial 8K", 0, {}, "Anna's\tiPod", 2, 1000}};
    profile(folder.path()).save(c);
    EXPECT_EQ(profile_records::of(folder.read("devices.tsv")), "serial 8K\t0\tAnna's\\tiPod\t2\t1000\n");
    // A play that waits for a library track, after the tracks: its track, count and time, then
    // its tags, each escaped as one field.
    c.devices = {{"serial 8K", 0, {{2, 1, 1000}}, "", 0, 0,
        {{2, 1, 1000, track_tags{{"TITLE", {"Dusk\tLive"}}, {"ARTIST", {"The Trail"}}}}}}};
    profile(folder.path()).save(c);
    EXPECT_EQ(profile_records::of(folder.read("devices.tsv")),
        "serial 8K\t0\n\t2\t1\t1000\n\twaiting\t2\t1\t1000\tTITLE=Dusk\\tLive\tARTIST=The Trail\n");
    EXPECT_EQ(load().devices, c.devices);
}

TEST_F(profile_test, a_damaged_waiting_play_line_is_reported_and_the_others_kept)
{
    struct row {
        const char* what;
        std::string text;
        std::string report;
    };
    const row rows[] = {
        {"no tags", "a\t0\n\twaiting\t1\t2\t3\n\twaiting\t1\t3\t4\tTITLE=x\n", ""},
        {"fewer than five fields", "a\t0\n\twaiting\t1\t2\n\twaiting\t1\t3\t4\tTITLE=x\n",
            "devices.tsv:2: a waiting play's line of fewer than five fields\n"},
        {"a bad count", "a\t0\n\twaiting\t1\tx\t3\n\twaiting\t1\t3\t4\tTITLE=x\n",
            "devices.tsv:2: bad play count \"x\"\n"},
        {"a tag without its name", "a\t0\n\twaiting\t1\t2\t3\t=x\n\twaiting\t1\t3\t4\tTITLE=x\n",
            "devices.tsv:2: bad tag field 6\n"},
    };
    for (const row& r : rows) {
        folder.write("devices.tsv", r.text);
        const profile_contents loaded = load();
        ASSERT_EQ(loaded.devices.size(), 1U) << r.what;
        // The good line is kept, with its tags.
        ASSERT_FALSE(loaded.devices[0].waiting.empty()) << r.what;
        const auto& last = loaded.devices[0].waiting.back();
        EXPECT_EQ(last.play_count, 3U) << r.what;
        EXPECT_EQ(last.tags.list(), (std::vector<player_track::tag>{{"TITLE", {"x"}}})) << r.what;
        EXPECT_EQ(loaded.devices[0].waiting.size(), r.report.empty() ? 2U : 1U) << r.what;
        EXPECT_EQ(damage, r.report) << r.what;
    }
}

// Each row holds a good line for device "a", so the test can show that a bad track line costs only
// itself. The empty field before the leading tab counts, which is why a whole track line has four
// fields and not three.
TEST_F(profile_test, a_damaged_devices_track_line_is_reported_and_the_others_kept)
{
    using device_track = profile_contents::device_track;
    struct row {
        const char* what;
        std::string text;
        std::vector<device_track> tracks_of_a;
        std::string report;
    };
    // A damaged device line also ends the device before it. In the third row the track after "b"
    // is therefore reported and not given to "a", whose plays would otherwise be wrong. Of two
    // lines with the same id the first is kept: track 1 stays {1, 2, 3}. 4294967296 is one more
    // than 32 bits hold.
    const row rows[] = {
        {"in any order, read sorted", "a\t0\n\t9\t1\t2\n\t3\t4\t5\n", {{3, 4, 5}, {9, 1, 2}}, ""},
        {"before any iPod", "\t1\t2\t3\na\t0\n", {}, "devices.tsv:1: a track line without its iPod line before it\n"},
        {"after a damaged iPod line", "a\t0\nb\n\t1\t2\t3\n", {},
            "devices.tsv:2: no play time\ndevices.tsv:3: a track line without its iPod line before it\n"},
        {"three fields", "a\t0\n\t1\t2\n", {}, "devices.tsv:2: a track line of fewer than four fields\n"},
        {"five fields", "a\t0\n\t1\t2\t3\t4\n", {}, "devices.tsv:2: a track line of more than four fields\n"},
        {"bad id", "a\t0\n\tx\t2\t3\n", {}, "devices.tsv:2: bad track id \"x\"\n"},
        {"count beyond 32 bits", "a\t0\n\t1\t4294967296\t3\n", {}, "devices.tsv:2: bad play count \"4294967296\"\n"},
        {"bad last play", "a\t0\n\t1\t2\t-3\n", {}, "devices.tsv:2: bad play time \"-3\"\n"},
        {"twice", "a\t0\n\t1\t2\t3\n\t1\t5\t6\n", {{1, 2, 3}}, "devices.tsv:3: track 1 is listed twice\n"},
    };
    for (const row& r : rows) {
        folder.write("devices.tsv", r.text);
        const profile_contents loaded = load();
        // Looked up by name, as the test is about what "a" ended up with and not about its place
        // in the list.
        const auto a = std::find_if(loaded.devices.begin(), loaded.devices.end(),
            [](const profile_contents::device_mark& d) { return d.device == "a"; });
        // Stops the test here, because the next line would read through the end iterator.
        ASSERT_NE(a, loaded.devices.end()) << r.what;
        EXPECT_EQ(a->tracks, r.tracks_of_a) << r.what;
        EXPECT_EQ(damage, r.report) << r.what;
    }
}

// A damaged device line is dropped whole, and the lines around it still load. The exceptions are a
// missing line end, which is reported while the record is kept if the rest of it reads well, and a
// single carriage return before the line end, which is accepted silently.
TEST_F(profile_test, a_damaged_devices_line_is_reported_and_the_others_kept)
{
    struct row {
        const char* what;
        std::string text;
        std::vector<std::string> devices;
        std::string report;
    };
    // A device line has two fields or five; "a", 1 and 2 make three and are refused.
    // 18446744073709551616 is one more than 64 bits hold. The report escapes the value it quotes,
    // so a backslash in the file shows as two. With two faults on one line, the first is printed
    // and the other only counted.
    const row rows[] = {
        {"no time", "a\t1\nb\nc\t3\n", {"a", "c"}, "devices.tsv:2: no play time\n"},
        {"bad time", "a\t1\nb\t-3\n", {"a"}, "devices.tsv:2: bad play time \"-3\"\n"},
        {"time beyond 64 bits", "a\t18446744073709551616\n", {},
            "devices.tsv:1: bad play time \"18446744073709551616\"\n"},
        {"a third field", "a\t1\t2\nb\t2\n", {"b"}, "devices.tsv:1: neither two fields nor five (3)\n"},
        {"a name and counts", "a\t1\tMy iPod\t3\t4\n", {"a"}, ""},
        {"a bad count", "a\t1\tMy iPod\tx\t4\n", {}, "devices.tsv:1: bad number of plays \"x\"\n"},
        {"a bad latest play", "a\t1\tMy iPod\t3\t-4\n", {}, "devices.tsv:1: bad play time \"-4\"\n"},
        {"a bad name", "a\t1\tMy\\q\t3\t4\n", {}, "devices.tsv:1: bad name \"My\\\\q\"\n"},
        {"empty device", "\t1\nb\t2\n", {"b"}, "devices.tsv:1: bad device \"\"\n"},
        {"bad escape", "a\\q\t1\n", {}, "devices.tsv:1: bad device \"a\\\\q\"\n"},
        {"twice", "a\t1\na\t2\n", {"a"}, "devices.tsv:2: device \"a\" is listed twice\n"},
        {"cut short", "a\t1\nb\t2", {"a", "b"}, "devices.tsv:2: cut short: no line end\n"},
        // Said first on its line: what else is wrong with it may well come of the cut.
        {"cut short and damaged", "a\t1\nb", {"a"},
            "devices.tsv:2: cut short: no line end (and 1 more on this line)\n"},
        {"edited on Windows", "a\t1\r\n", {"a"}, ""},
    };
    // Only devices.tsv is in the folder. The expected reports have no line about the other files,
    // so this also shows that a missing file is not damage.
    for (const row& r : rows) {
        folder.write("devices.tsv", r.text);
        const profile_contents loaded = load();
        std::vector<std::string> devices;
        for (const auto& device : loaded.devices)
            devices.push_back(device.device);
        EXPECT_EQ(devices, r.devices) << r.what;
        EXPECT_EQ(damage, r.report) << r.what;
    }
}

TEST_F(profile_test, a_save_of_the_player_before_devices_tsv_is_finished_after_a_cut)
{
    // What that player left when cut off after its commit: its record names three files.
    profile(folder.path()).save(awkward_contents());
    // The staged files differ from the saved ones, so the checks below can tell which set was
    // read.
    folder.write("library.tsv.tmp", "new\t1\n");
    folder.write("playlists.tsv.tmp", "P\t-new\n");
    folder.write("config.bin.tmp", "");
    // The commit record makes the staged files count: its first line identifies it, and the lines
    // after it name the files that belong to the save. devices.tsv is not named, so the one
    // already in place stays valid.
    folder.write("save.commit", "tunetrail-player save\nlibrary.tsv\nplaylists.tsv\nconfig.bin\n");
    const profile_contents loaded = load();
    // An assertion, since the next line reads the first track.
    ASSERT_EQ(loaded.tracks.size(), 1U);
    EXPECT_EQ(loaded.tracks[0].id, "new");
    EXPECT_EQ(loaded.devices, awkward_contents().devices);
    // Saving also finishes the old commit. If its record stayed behind, a later load would still
    // take the save for unfinished.
    profile(folder.path()).save(loaded);
    EXPECT_EQ(load(), loaded);
    EXPECT_FALSE(folder.exists("save.commit"));
}

TEST_F(profile_test, a_missing_folder_is_a_fresh_profile_and_save_creates_it)
{
    // Two levels are missing, so the save has to create the parent folder as well.
    const std::filesystem::path nested = folder.path() / "not" / "yet";
    profile_damage found;
    EXPECT_EQ(profile(nested).load(found), profile_contents{});
    EXPECT_TRUE(found.empty());
    profile(nested).save(awkward_contents());
    EXPECT_EQ(profile(nested).load(found), awkward_contents());
    EXPECT_TRUE(found.empty());
}

// Damage costs as little as possible, but how much depends on the line. A library line with a bad
// field loses the whole track, while one that lacks its length altogether still gives a track. A
// playlist keeps its name and good items and loses only the bad ones, and even a name with a bad
// escape is kept as it was written.
TEST_F(profile_test, damage_is_reported_and_what_can_be_read_is_kept)
{
    struct row {
        const char* what;
        std::string library;
        std::string playlists;
        // Ids of the tracks expected to survive, in file order.
        std::vector<std::string> track_ids;
        std::vector<profile_contents::playlist> playlists_loaded;
        // The whole report. Lines and fields are counted from 1, and the id or playlist name is
        // field 1: in "a", 200, "TITLE" the tag without an equals sign is field 3.
        std::string report;
    };
    // Undamaged library for the playlist rows. Without it each item would be an unknown track and
    // hide the fault the row is about.
    const std::string good = "a\t200\tTITLE=A\nb\t100\tTITLE=B\n";
    const std::vector<std::string> both = {"a", "b"};
    // Quoted values are made printable and cut: valid UTF-8 stays as it is, other bytes become
    // hex, and of the 101 bytes of the long length 40 are shown, followed by dots. Numbers are
    // taken in one spelling only, so "-0" and "2e2" are refused. The limits are tested from both
    // sides for =mtime: 9223372036854775808 is one too many, while -9223372036854775808 is the
    // lowest value and loads. The last row has escapes that name a byte in a form the writer
    // doesn't use, and each costs its track.
    const row rows[] = {
        {"no length", "a\t200\tTITLE=A\nbroken\nb\t100\n", "", both, {}, "library.tsv:2: no length\n"},
        {"bad length", "a\t2e2\nb\t100\n", "", {"b"}, {}, "library.tsv:1: bad length \"2e2\"\n"},
        {"negative length", "a\t-1\nb\t100\n", "", {"b"}, {}, "library.tsv:1: bad length \"-1\"\n"},
        {"bad escape", "a\t200\tTITLE=\\q\nb\t100\n", "", {"b"}, {}, "library.tsv:1: bad tag field 3\n"},
        {"tag without =", "a\t200\tTITLE\nb\t100\n", "", {"b"}, {}, "library.tsv:1: bad tag field 3\n"},
        {"empty id", "\t200\nb\t100\n", "", {"b"}, {}, "library.tsv:1: bad track id \"\"\n"},
        {"twice", "a\t200\na\t300\nb\t100\n", "", both, {}, "library.tsv:2: track \"a\" is listed twice\n"},
        {"library cut short", "a\t200\nb\t1", "", both, {}, "library.tsv:2: cut short: no line end\n"},
        {"playlists cut short", good, "P\t-a\t+b", both, {{"P", {{"a", false}, {"b", true}}}},
            "playlists.tsv:1: cut short: no line end\n"},
        {"bad mark", good, "P\t-a\t*b\t+b\nQ\t+b\n", both, {{"P", {{"a", false}, {"b", true}}}, {"Q", {{"b", true}}}},
            "playlists.tsv:1: bad item field 3\n"},
        {"empty items", good, "P\t-a\t\t+\nQ\n", both, {{"P", {{"a", false}}}, {"Q", {}}},
            "playlists.tsv:1: bad item field 3 (and 1 more on this line)\n"},
        {"unknown track", good, "P\t-a\t-gone\t+b\n", both, {{"P", {{"a", false}, {"b", true}}}},
            "playlists.tsv:1: unknown track \"gone\"\n"},
        {"a name twice keeps both, in order", good, "P\t-a\nP\t-b\n", both,
            {{"P", {{"a", false}}}, {"P", {{"b", false}}}}, ""},
        {"bad name escape", good, "P\\\t-a\nQ\n", both, {{"P\\", {{"a", false}}}, {"Q", {}}},
            "playlists.tsv:1: bad playlist name \"P\\\\\"\n"},
        {"edited on Windows", "a\t200\tTITLE=A\r\nb\t100\r\n", "P\t-a\t+b\r\n", both,
            {{"P", {{"a", false}, {"b", true}}}}, ""},
        {"unprintable bytes", "a\t2\x01\x1b[2J\xC3\xA9\xFF\xC0\xAF\"\\\nb\t100\n", "", {"b"}, {},
            "library.tsv:1: bad length \"2\\x01\\x1B[2J\xC3\xA9\\xFF\\xC0\\xAF\\\"\\\\\"\n"},
        {"long value", "a\t" + std::string(100, '7') + "x\nb\t100\n", "", {"b"}, {},
            "library.tsv:1: bad length \"" + std::string(40, '7') + "\"...\n"},
        // Bytes the writer never writes raw: a stray carriage return would end up in the last
        // tag and be saved for good, a zero byte in a name would keep it from ever being the
        // target.
        {"two carriage returns", "a\t200\tTITLE=A\r\r\nb\t100\n", "", {"b"}, {},
            "library.tsv:1: bad tag field 3: raw control byte \"\\x0D\"\n"},
        {"escape byte in an id", "a\x1B[2J\t200\nb\t100\n", "", {"b"}, {},
            "library.tsv:1: bad track id \"a\\x1B[2J\": raw control byte \"\\x1B\"\n"},
        {"delete byte in a value", "a\t200\tTITLE=\x7F\nb\t100\n", "", {"b"}, {},
            "library.tsv:1: bad tag field 3: raw control byte \"\\x7F\"\n"},
        {"zero byte in a name", good, std::string("P\0Q\t-a\n", 7), both, {{std::string("P\0Q", 3), {{"a", false}}}},
            "playlists.tsv:1: bad playlist name \"P\\x00Q\": raw control byte \"\\x00\"\n"},
        {"escape byte in an item", good, "P\t-a\x1B\t+b\n", both, {{"P", {{"b", true}}}},
            "playlists.tsv:1: bad item field 2: raw control byte \"\\x1B\"\n"},
        {"playlists line ends twice", good, "P\t-a\r\r\nQ\n", both, {{"P", {}}, {"Q", {}}},
            "playlists.tsv:1: bad item field 2: raw control byte \"\\x0D\"\n"},
        // The scan's fields: each once, numbers only, the four together.
        {"scan field twice", "a\t2\t=gone\t=gone\nb\t100\n", "", {"b"}, {}, "library.tsv:1: =gone given twice\n"},
        {"size not a number", "a\t2\t=size=1k\t=mtime=1\t=ctime=1\t=rules=1\nb\t100\n", "", {"b"}, {},
            "library.tsv:1: bad =size \"1k\"\n"},
        {"negative size", "a\t2\t=size=-1\t=mtime=1\t=ctime=1\t=rules=1\nb\t100\n", "", {"b"}, {},
            "library.tsv:1: bad =size \"-1\"\n"},
        {"time past 64 bits", "a\t2\t=size=1\t=mtime=9223372036854775808\t=ctime=1\t=rules=1\nb\t100\n", "", {"b"}, {},
            "library.tsv:1: bad =mtime \"9223372036854775808\"\n"},
        {"minus zero", "a\t2\t=size=1\t=mtime=-0\t=ctime=1\t=rules=1\nb\t100\n", "", {"b"}, {},
            "library.tsv:1: bad =mtime \"-0\"\n"},
        {"rules past 32 bits", "a\t2\t=size=1\t=mtime=1\t=ctime=1\t=rules=4294967296\nb\t100\n", "", {"b"}, {},
            "library.tsv:1: bad =rules \"4294967296\"\n"},
        {"a stamp not whole", "a\t2\t=size=1\t=mtime=1\nb\t100\n", "", {"b"}, {},
            "library.tsv:1: =size, =mtime, =ctime and =rules come together\n"},
        {"a field of a later player", "a\t2\t=later=1\nb\t100\n", "", {"b"}, {},
            "library.tsv:1: unknown field \"=later=1\"\n"},
        {"a stamp after the tags, the oldest time",
            "a\t2\tT=x\t=ctime=-9223372036854775808\t=rules=0\t=mtime=0\t=size=0\n", "", {"a"}, {}, ""},
        {"an escape the writer does not write", "a\t200\tTITLE=\\x41\nb\t100\tT=\\x1b\nc\t1\tT=\\x0A\n", "", {}, {},
            "library.tsv:1: bad tag field 3\nlibrary.tsv:2: bad tag field 3\nlibrary.tsv:3: bad tag field 3\n"},
    };
    for (const row& r : rows) {
        // Both files are written for each row, even when empty, so nothing of the row before
        // remains.
        folder.write("library.tsv", r.library);
        folder.write("playlists.tsv", r.playlists);
        const profile_contents loaded = load();
        std::vector<std::string> ids;
        for (const auto& track : loaded.tracks)
            ids.push_back(track.id);
        EXPECT_EQ(ids, r.track_ids) << r.what;
        EXPECT_EQ(loaded.playlists, r.playlists_loaded) << r.what;
        EXPECT_EQ(damage, r.report) << r.what;
    }
}

TEST_F(profile_test, a_damage_report_shows_a_bounded_number_of_lines_per_file)
{
    // 30 damaged library lines, and 3 damaged playlist lines, the first with two faults.
    std::string library;
    // Thirty lines, t0 to t29, each with a length that is not a number. That is more than the
    // limit for one file, so the rest must be summed up in one line.
    for (int i = 0; i < 30; ++i) {
        // Appended piece by piece: "t" + std::to_string(i) trips a false -Wrestrict in GCC 12.
        library += 't';
        library += std::to_string(i);
        library += "\tlong\n";
    }
    folder.write("library.tsv", library);
    folder.write("playlists.tsv", "P\t*a\t*b\nQ\t*b\nR\t*c\n");
    load();
    std::istringstream lines(damage);
    std::vector<std::string> shown;
    for (std::string line; std::getline(lines, line);)
        shown.push_back(line);
    // The library gives its limit of 20 lines and one line for the other 10, and the playlists
    // give 3, which makes 24. The limit is counted per file, so a badly damaged library can't push
    // the playlist lines out. The entries are indexed below, hence the assertion.
    ASSERT_EQ(shown.size(), profile_damage::lines_shown_per_file + 1 + 3) << damage;
    EXPECT_EQ(shown[0], "library.tsv:1: bad length \"long\"");
    EXPECT_EQ(shown[profile_damage::lines_shown_per_file - 1], "library.tsv:20: bad length \"long\"");
    EXPECT_EQ(shown[profile_damage::lines_shown_per_file], "library.tsv: 10 more damaged lines");
    EXPECT_EQ(
        shown[profile_damage::lines_shown_per_file + 1], "playlists.tsv:1: bad item field 2 (and 1 more on this line)");
    EXPECT_EQ(shown.back(), "playlists.tsv:3: bad item field 2");
}

// Feeds a megabyte of noise to both readers: they must get through it without throwing, and what
// they report must stay short and free of raw control bytes.
TEST_F(profile_test, random_bytes_give_a_short_printable_report)
{
    std::string bytes;
    // A fixed start value gives the same bytes on every run, so a failure can be repeated. The
    // unsigned arithmetic wraps by definition, and the top byte is taken because the low bits of
    // such a generator repeat after a short period.
    std::uint32_t state = 12345;
    for (int i = 0; i < 1 << 20; ++i) {
        state = state * 1103515245u + 12345u;
        bytes += static_cast<char>(state >> 24);
    }
    folder.write("library.tsv", bytes);
    folder.write("playlists.tsv", bytes);
    // The contents are ignored, since noise may happen to hold a readable record; only the report
    // is checked.
    load();
    std::size_t lines = 0;
    for (const char c : damage) {
        lines += c == '\n';
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
        // One bad byte is enough to fail; going on could print a failure for each of very many.
        if (c != '\n' && static_cast<unsigned char>(c) < 0x20)
            break;
    }
    // Two files, each with at most 20 lines and one summary line, give 42 at most.
    EXPECT_LE(lines, 2 * (profile_damage::lines_shown_per_file + 1)) << damage;
    EXPECT_NE(damage.find("library.tsv: "), std::string::npos) << damage;
    EXPECT_NE(damage.find(" more damaged lines\n"), std::string::npos) << damage;
}

TEST_F(profile_test, a_leftover_temporary_file_loses_nothing)
{
    // What an interrupted save leaves: the previous files whole, and a half-written new one.
    const profile_contents saved = awkward_contents();
    profile(folder.path()).save(saved);
    // There is no save.commit beside these files, so the load must leave them unread and the
    // report must stay empty.
    folder.write("library.tsv.tmp", "half a li");
    folder.write("playlists.tsv.tmp", "\\");
    folder.write("config.bin.tmp", "x");
    EXPECT_EQ(load(), saved);
    EXPECT_EQ(damage, "");

    // The next save uses the same temporary names. It has to replace what it finds there and leave
    // none of it behind.
    profile(folder.path()).save(saved);
    EXPECT_EQ(load(), saved);
    for (const char* leftover : {"library.tsv.tmp", "playlists.tsv.tmp", "config.bin.tmp"})
        EXPECT_FALSE(folder.exists(leftover)) << leftover;
}

// Sorted, because a directory iterator gives its entries in no defined order. Subfolders are
// listed by name but not entered.
std::vector<std::string> names_in(const std::filesystem::path& path)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(path_to_utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(profile_test, a_save_cut_off_at_any_step_leaves_the_whole_old_or_the_whole_new_profile)
{
    const profile_contents before = awkward_contents();
    // The target playlist renamed and the setting naming it changed: half of this is a history
    // that silently stops.
    profile_contents after = before;
    after.tracks.push_back({"new", {{"TITLE", {"New"}}}, 5.0, {}, false});
    after.playlists[0].name = "Renamed";
    after.playlists[0].items.push_back({"new", true});
    after.config = config_bytes::record(config_bytes::target_playlist, config_bytes::text("Renamed"));
    after.devices.push_back({"FirewireGuid 1234", 42});
    profile_contents third = after;
    third.tracks.pop_back();
    third.playlists[0].items.pop_back();
    struct cut_off {};
    const auto cut_off_at = [](profile::save_step step) {
        return [step](profile::save_step done) {
            // Nothing runs after the throw, as nothing would after a crash there.
            if (done == step)
                throw cut_off{};
        };
    };
    const std::vector<std::string> profile_files = {
        "config.bin", "devices.tsv", "library.tsv", "playlists.tsv", "save.marks"};
    for (const profile::save_step step : profile::save_steps) {
        const int at = static_cast<int>(step);
        std::filesystem::remove_all(folder.path());
        profile(folder.path()).save(before);
        EXPECT_THROW(profile(folder.path()).save(after, cut_off_at(step)), cut_off) << at;
        const profile_contents found = step >= profile::save_step::committed ? after : before;
        EXPECT_EQ(load(), found) << at;
        EXPECT_EQ(damage, "") << at;

        // The next save cut off before its commit changes nothing, even beside the new files
        // of a save that committed and did not finish.
        EXPECT_THROW(profile(folder.path()).save(third, cut_off_at(profile::save_step::wrote_playlists)), cut_off)
            << at;
        EXPECT_EQ(load(), found) << at;
        profile(folder.path()).save(third);
        EXPECT_EQ(load(), third) << at;
        EXPECT_EQ(names_in(folder.path()), profile_files) << at;
    }
}

TEST_F(profile_test, a_commit_record_that_is_not_one_stops_the_load)
{
    profile(folder.path()).save(awkward_contents());
    // The first line is not the one a commit record starts with. The load can't tell which files
    // are current, so it throws instead of choosing, and leaves the record where it is.
    folder.write("save.commit", "something else\n");
    EXPECT_THROW(load(), std::runtime_error);
    EXPECT_TRUE(folder.exists("save.commit"));
}

TEST_F(profile_test, a_failed_save_keeps_the_previous_files)
{
    const profile_contents before = awkward_contents();
    profile(folder.path()).save(before);
    // The raw bytes are kept as well, because equal contents alone would not show that the file
    // was left untouched.
    const std::string library_before = folder.read("library.tsv");

    // A folder that is not empty in the second new file's place makes the save fail after the
    // new library is written and before any rename.
    std::filesystem::create_directories(folder.path() / "playlists.tsv.tmp" / "in the way");
    profile_contents after = before;
    after.tracks.push_back({"new", {}, 5.0, {}, false});
    EXPECT_THROW(profile(folder.path()).save(after), std::runtime_error);
    // Nothing of its own is left; what was in the way is not its to remove.
    EXPECT_FALSE(folder.exists("library.tsv.tmp"));
    EXPECT_TRUE(folder.exists("playlists.tsv.tmp/in the way"));
    EXPECT_EQ(folder.read("library.tsv"), library_before);
    EXPECT_EQ(load(), before);
}

TEST_F(profile_test, a_profile_that_is_a_file_cannot_be_saved)
{
    // The profile's folder path is a regular file here, so no file can be created below it.
    folder.write("plain", "not a folder");
    EXPECT_THROW(profile(folder.path() / "plain").save(awkward_contents()), std::runtime_error);
}

// A save that finds the staged files of a committed one finishes it first; a staged entry that
// is not a regular file (a link to a file elsewhere) is not renamed into place, and nothing
// it points at is written.
TEST_F(profile_test, a_save_renames_no_staged_link_into_place)
{
    profile(folder.path()).save(awkward_contents());
    const std::string library_before = folder.read("library.tsv");
    folder.write("elsewhere", "x\t1\n");
    // Names all four files although only library.tsv gets a staged entry, so the link is what the
    // save meets when it tries to finish the commit.
    folder.write("save.commit", "tunetrail-player save\nlibrary.tsv\nplaylists.tsv\nconfig.bin\ndevices.tsv\n");
    // With an error code the call doesn't throw where links are not allowed, and the test is
    // skipped instead of failing.
    std::error_code no_links;
    std::filesystem::create_symlink(folder.path() / "elsewhere", folder.path() / "library.tsv.tmp", no_links);
    if (no_links)
        GTEST_SKIP() << "no symbolic links here: " << no_links.message();
    EXPECT_THROW(profile(folder.path()).save(awkward_contents()), atomic_file::not_a_file);
    EXPECT_EQ(folder.read("library.tsv"), library_before);
    EXPECT_TRUE(std::filesystem::is_symlink(folder.path() / "library.tsv.tmp"));
    EXPECT_EQ(folder.read("elsewhere"), "x\t1\n");
}

// A file written durably is created anew: a link left in its place is replaced, never followed.
TEST_F(profile_test, a_write_never_follows_a_link_in_its_place)
{
    folder.write("elsewhere", "kept");
    std::error_code no_links;
    std::filesystem::create_symlink(folder.path() / "elsewhere", folder.path() / "staged", no_links);
    if (no_links)
        GTEST_SKIP() << "no symbolic links here: " << no_links.message();
    atomic_file::write_durably(folder.path() / "staged", "new");
    EXPECT_FALSE(std::filesystem::is_symlink(folder.path() / "staged"));
    EXPECT_EQ(folder.read("staged"), "new");
    EXPECT_EQ(folder.read("elsewhere"), "kept");
}

// A folder where a profile file belongs is not a missing file: the load stops with the path and
// what to do, on every system.
TEST_F(profile_test, a_folder_in_a_files_place_stops_the_load)
{
    // One obstacle at a time, in an otherwise empty folder, so the path in the error can only be
    // that of this file.
    for (const char* file : {"library.tsv", "config.bin", "devices.tsv", "save.commit"}) {
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path() / file);
        profile_damage found;
        try {
            profile(folder.path()).load(found);
            // Without this a load that returned normally would skip both checks in the handler and
            // pass.
            ADD_FAILURE() << file << ": loaded";
        } catch (const path_error& error) {
            EXPECT_EQ(error.path(), path_to_utf8(folder.path() / file));
            // Searching backwards from position 0 can match only at the start, so this tests how
            // the reason begins and leaves its ending open.
            EXPECT_EQ(error.reason().rfind("a folder where the profile keeps a file", 0), 0u) << error.reason();
        }
        EXPECT_TRUE(std::filesystem::is_directory(folder.path() / file));
    }
}

} // namespace

namespace {

// Every file of the folder with its bytes.
std::map<std::string, std::string> files_in(const std::filesystem::path& path)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[path_to_utf8(entry.path().filename())] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// The bytes up to the line end before the last: the file as a cut at a line end leaves it.
std::string without_last_line(const std::string& bytes)
{
    const std::size_t end = bytes.rfind('\n', bytes.size() - 2);
    return bytes.substr(0, end + 1);
}

} // namespace

// A profile as the player before the files' marks wrote it (library.tsv, playlists.tsv,
// config.bin, devices.tsv, no save.marks) reads as it always did; its first save writes every
// file once, with its mark, whatever changed.
TEST_F(profile_test, a_profile_of_the_older_form_reads_as_before_and_its_first_save_marks_every_file)
{
    const std::filesystem::path fixture = TUNETRAIL_OLDER_PROFILE;
    for (const auto& [name, bytes] : files_in(fixture))
        folder.write(name, bytes);
    const profile_contents read = load();
    EXPECT_EQ(damage, "");
    ASSERT_EQ(read.tracks.size(), 2U);
    EXPECT_EQ(read.tracks[0].id, "/music/dusk.flac");
    EXPECT_EQ(read.tracks[0].length, 201.5);
    EXPECT_EQ(read.tracks[1].tags.list(),
        (std::vector<player_track::tag>{{"TITLE", {"Tab\tinside"}}, {"ARTIST", {"A", "B"}}}));
    EXPECT_EQ(read.playlists,
        (std::vector<profile_contents::playlist>{
            {"History", {{"/music/dusk.flac", false}, {"typed", false}, {"/music/dusk.flac", false}}}, {"Empty", {}}}));
    const std::string config = folder.read("config.bin");
    EXPECT_EQ(read.config, std::vector<std::uint8_t>(config.begin(), config.end()));
    ASSERT_EQ(read.devices.size(), 2U);
    EXPECT_EQ(read.devices[0].name, "Anna's iPod");
    EXPECT_EQ(read.devices[0].tracks.size(), 2U);
    EXPECT_EQ(read.devices[1].delivered_until, 5U);

    const profile::file_set only_config{false, false, true, false};
    EXPECT_EQ(profile(folder.path()).to_write(only_config), profile::file_set::every());
    profile(folder.path()).save(read, only_config);
    for (const char* file : {"library.tsv", "playlists.tsv", "devices.tsv"})
        EXPECT_EQ(profile_records::of(folder.read(file)), files_in(fixture)[file]) << file;
    EXPECT_TRUE(folder.exists("save.marks"));
    EXPECT_EQ(load(), read);
    EXPECT_EQ(damage, "");
    // Marked now, the profile writes what changed alone.
    EXPECT_EQ(profile(folder.path()).to_write(only_config), only_config);
}

// In a profile with marks, a file cut at a line end (or config.bin at a record's end), one without
// its mark, one an earlier save wrote, or one missing is damage: refused with nothing changed,
// and with repair kept beside and written whole again.
TEST_F(profile_test, a_file_that_is_not_the_whole_one_the_last_save_wrote_is_damage)
{
    profile_contents saved = awkward_contents();
    saved.config = config_bytes::join({config_bytes::record(config_bytes::add_played, config_bytes::flag(true)),
        config_bytes::record(config_bytes::target_playlist, config_bytes::text("Recent plays"))});
    profile_contents earlier = saved;
    earlier.tracks.pop_back();
    struct row {
        const char* file;
        // The file as it is found, from the one the last save wrote and the one before it.
        std::function<std::optional<std::string>(const std::string& last, const std::string& before)> found;
        // The report, from the file the last save wrote and the file found.
        std::function<std::string(const std::string& last, const std::string& found)> report;
    };
    const auto cut = [](const std::string& last, const std::string&) { return without_last_line(last); };
    const auto cut_report = [](const char* file, const char* more) {
        return [file, more](const std::string& last, const std::string& found) {
            return std::string(file) + ": cut short: " + std::to_string(profile_records::of(found).size())
                + " bytes after its mark, which says " + std::to_string(profile_records::of(last).size()) + "\n" + more;
        };
    };
    const auto said = [](std::string report) {
        return [report](const std::string&, const std::string&) { return report; };
    };
    // The track cut off is missing from the playlist that holds it too.
    const char* lost_track = "playlists.tsv:6: unknown track \"esc\\x1B[0m\"\n";
    const std::vector<row> rows = {
        {"library.tsv", cut, cut_report("library.tsv", lost_track)},
        {"playlists.tsv", cut, cut_report("playlists.tsv", "")},
        {"devices.tsv", cut, cut_report("devices.tsv", "")},
        {"config.bin", [](const std::string& last, const std::string&) { return last.substr(0, 21); },
            said("config.bin: cut short: 21 bytes, where the last save wrote 53\n")},
        {"library.tsv", [](const std::string& last, const std::string&) { return profile_records::of(last); },
            said("library.tsv: no mark in its first line, so it cannot be told whole: the last save wrote one\n")},
        {"library.tsv", [](const std::string&, const std::string& before) { return before; },
            said(std::string("library.tsv: written by save 1, but the last save's record (save.marks) says save 2 "
                             "wrote it\n")
                + lost_track)},
        {"devices.tsv", [](const std::string&, const std::string&) { return std::nullopt; },
            said("devices.tsv: missing, though the last save wrote it\n")},
    };
    for (const row& r : rows) {
        std::filesystem::remove_all(folder.path());
        profile(folder.path()).save(earlier);
        const std::string before = folder.read(r.file);
        profile(folder.path()).save(saved);
        const std::string last = folder.read(r.file);
        const std::optional<std::string> found = r.found(last, before);
        std::filesystem::remove(folder.path() / r.file);
        if (found)
            folder.write(r.file, *found);
        const auto damaged = files_in(folder.path());
        std::ostringstream err;
        EXPECT_THROW(profile(folder.path()).open(profile::damage_policy::refuse, err), std::runtime_error) << r.file;
        EXPECT_EQ(err.str(), r.report(last, found.value_or(""))) << r.file;
        EXPECT_EQ(files_in(folder.path()), damaged) << r.file;

        std::ostringstream repair_err;
        const profile_contents repaired = profile(folder.path()).open(profile::damage_policy::repair, repair_err);
        if (found) {
            EXPECT_EQ(folder.read(std::string(r.file) + ".damaged-1"), *found) << r.file;
        }
        EXPECT_EQ(load(), repaired) << r.file;
        EXPECT_EQ(damage, "") << r.file;
    }
}

// A profile a newer player wrote, whichever of its files says so, is refused whole, repair or not,
// and nothing in the folder changes.
TEST_F(profile_test, a_profile_of_a_newer_form_is_refused_without_change)
{
    struct row {
        const char* file;
        std::string bytes;
    };
    const std::vector<row> rows = {
        {"save.marks", "tunetrail-player profile marks\nform=3\nsave=9\nsomething new\n"},
        {"library.tsv", "=tunetrail-profile\tform=3\tsave=1\tlength=0\tmore\n"},
        {"save.commit", "tunetrail-player save 3\nsomething new\n"},
    };
    for (const row& r : rows) {
        std::filesystem::remove_all(folder.path());
        profile(folder.path()).save(awkward_contents());
        folder.write(r.file, r.bytes);
        const auto before = files_in(folder.path());
        for (const auto policy : {profile::damage_policy::refuse, profile::damage_policy::repair}) {
            std::ostringstream err;
            try {
                profile(folder.path()).open(policy, err);
                ADD_FAILURE() << r.file << ": opened";
            } catch (const profile::newer_form& newer) {
                EXPECT_NE(std::string(newer.what()).find(r.file + std::string(": written by a newer player")),
                    std::string::npos)
                    << newer.what();
            }
            EXPECT_EQ(err.str(), "") << r.file;
            EXPECT_EQ(files_in(folder.path()), before) << r.file;
        }
    }
}
