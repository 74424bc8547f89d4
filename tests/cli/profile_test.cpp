// The profile folder: what it keeps between runs, how it survives damage, and that a save never
// loses the previous files.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "profile.h"
#include "scratch_folder.h"

namespace {

// Each load() makes a new profile object on the same folder, so only what the files hold can carry
// over from a save.
class profile_test : public ::testing::Test {
protected:
    // Replaces the report of the previous call, so a test has to check damage before it loads
    // again.
    profile_contents load()
    {
        std::ostringstream err;
        profile_contents contents = profile(folder.path()).load(err);
        damage = err.str();
        return contents;
    }

    scratch_folder folder;
    std::string damage;
};

profile_contents awkward_contents()
{
    profile_contents c;
    // Tabs separate the fields and line breaks the records, so both must be escaped, and so must
    // the backslash that starts an escape. The comment a=b=c must be split at its first equals
    // sign only, and its second, empty value must not vanish.
    c.tracks = {
        {"a", {{"TITLE", {"Tab\there"}}, {"ARTIST", {"Line\nbreak", "Second artist"}}}, 243.6},
        {"b\\c", {{"TITLE", {"Back\\slash and \\t literally"}}, {"COMMENT", {"a=b=c", ""}}}, 0.0},
        {"caf\xC3\xA9", {{"TITLE", {"Carriage\rreturn"}}}, 194.0000001},
        {"bare", {}, 1.0},
    };
    // Covers a track listed twice in one playlist, a playlist without a name and one without
    // items. Each has to keep its place in the order.
    c.playlists = {
        {"Recent plays", {{"a", false}, {"b\\c", true}, {"a", false}}},
        {"", {{"bare", false}}},
        {"Empty", {}},
        {"Tab\tand\nnewline \\", {{"caf\xC3\xA9", true}}},
    };
    // Bytes that text handling would change: zeros that end a C string, line ends, and 0x1A, which
    // Windows text mode takes as the end of a file.
    c.config = {0x00, 0xFF, '\n', '\r', 0x1A, 0x00};
    return c;
}

TEST_F(profile_test, round_trip_keeps_every_byte)
{
    const profile_contents saved = awkward_contents();
    profile(folder.path()).save(saved);
    EXPECT_EQ(load(), saved);
    EXPECT_EQ(damage, "");
}

TEST_F(profile_test, files_are_one_record_a_line_with_escapes)
{
    profile_contents c;
    c.tracks = {{"a", {{"TITLE", {"One\tTwo"}}, {"ARTIST", {"X", "Y"}}}, 243.6}};
    c.playlists = {{"Recent\\plays", {{"a", false}, {"a", true}}}, {"", {}}};
    c.config = {1, 2, 3};
    profile(folder.path()).save(c);
    // A tag with two values is written as two fields of the same name, in order, so ARTIST with X
    // and Y gives ARTIST=X and then ARTIST=Y.
    EXPECT_EQ(folder.read("library.tsv"), "a\t243.6\tTITLE=One\\tTwo\tARTIST=X\tARTIST=Y\n");
    // The mark before each ID holds the item's flag: a minus for false, a plus for true. The
    // nameless playlist without items becomes an empty line, which still stands for a playlist.
    EXPECT_EQ(folder.read("playlists.tsv"), "Recent\\\\plays\t-a\t+a\n\n");
    EXPECT_EQ(folder.read("config.bin"), std::string("\x01\x02\x03"));
}

TEST_F(profile_test, a_missing_folder_is_a_fresh_profile_and_save_creates_it)
{
    const std::filesystem::path nested = folder.path() / "not" / "yet";
    std::ostringstream err;
    // A missing folder is no damage: the contents come back empty and nothing is reported.
    EXPECT_EQ(profile(nested).load(err), profile_contents{});
    EXPECT_EQ(err.str(), "");
    profile(nested).save(awkward_contents());
    EXPECT_EQ(profile(nested).load(err), awkward_contents());
}

TEST_F(profile_test, damaged_lines_are_reported_and_skipped)
{
    struct row {
        const char* what;
        std::string library;
        std::string playlists;
        std::vector<std::string> track_ids;
        std::vector<profile_contents::playlist> playlists_loaded;
        std::string report;
    };
    // An intact library for the playlist rows, so that whatever they report comes from
    // playlists.tsv.
    const std::string good = "a\t200\tTITLE=A\nb\t100\tTITLE=B\n";
    const std::vector<std::string> both = {"a", "b"};
    // A damaged line is dropped whole and the lines after it still load. An unknown track is
    // milder: P keeps "a" and "b" and loses only "gone". Line and field numbers in the reports
    // count from 1, so a bad TITLE after the ID and the length is field 3.
    const row rows[] = {
        {"no length", "a\t200\tTITLE=A\nbroken\nb\t100\n", "", both, {}, "library.tsv:2: damaged line skipped: no length\n"},
        {"bad length", "a\t2e2\nb\t100\n", "", {"b"}, {}, "library.tsv:1: damaged line skipped: bad length \"2e2\"\n"},
        {"negative length", "a\t-1\nb\t100\n", "", {"b"}, {}, "library.tsv:1: damaged line skipped: bad length \"-1\"\n"},
        {"bad escape", "a\t200\tTITLE=\\q\nb\t100\n", "", {"b"}, {}, "library.tsv:1: damaged line skipped: bad tag field 3\n"},
        {"tag without =", "a\t200\tTITLE\nb\t100\n", "", {"b"}, {}, "library.tsv:1: damaged line skipped: bad tag field 3\n"},
        {"empty id", "\t200\nb\t100\n", "", {"b"}, {}, "library.tsv:1: damaged line skipped: bad track id\n"},
        {"twice", "a\t200\na\t300\nb\t100\n", "", both, {}, "library.tsv:2: damaged line skipped: track a is listed twice\n"},
        {"cut short", "a\t200\nb\t1", "", both, {}, ""},
        {"bad mark", good, "P\t-a\t*b\nQ\t+b\n", both, {{"Q", {{"b", true}}}},
            "playlists.tsv:1: damaged line skipped: bad item field 3\n"},
        {"empty item", good, "P\t-a\t\nQ\n", both, {{"Q", {}}}, "playlists.tsv:1: damaged line skipped: bad item field 3\n"},
        {"unknown track", good, "P\t-a\t-gone\t+b\n", both, {{"P", {{"a", false}, {"b", true}}}},
            "playlists.tsv:1: playlist P: unknown track gone, item dropped\n"},
        {"a name twice keeps both, in order", good, "P\t-a\nP\t-b\n", both, {{"P", {{"a", false}}}, {"P", {{"b", false}}}},
            ""},
        {"bad name escape", good, "P\\\t-a\nQ\n", both, {{"Q", {}}}, "playlists.tsv:1: damaged line skipped: bad playlist name\n"},
        {"edited on Windows", "a\t200\tTITLE=A\r\nb\t100\r\n", "P\t-a\t+b\r\n", both, {{"P", {{"a", false}, {"b", true}}}}, ""},
    };
    for (const row& r : rows) {
        folder.write("library.tsv", r.library);
        folder.write("playlists.tsv", r.playlists);
        const profile_contents loaded = load();
        std::vector<std::string> ids;
        for (const auto& track : loaded.tracks)
            ids.push_back(track.id);
        // Tracks are compared by ID and order only. Their lengths and tags are left to the
        // round-trip test.
        EXPECT_EQ(ids, r.track_ids) << r.what;
        EXPECT_EQ(loaded.playlists, r.playlists_loaded) << r.what;
        EXPECT_EQ(damage, r.report) << r.what;
    }
}

TEST_F(profile_test, a_leftover_temporary_file_loses_nothing)
{
    // What an interrupted save leaves: the previous files whole, and a half-written new one.
    const profile_contents saved = awkward_contents();
    profile(folder.path()).save(saved);
    folder.write("library.tsv.tmp", "half a li");
    folder.write("playlists.tsv.tmp", "\\");
    folder.write("config.bin.tmp", "x");
    EXPECT_EQ(load(), saved);
    EXPECT_EQ(damage, "");

    // A second save has to get past the leftovers under the same temporary names, and none of them
    // may remain after it.
    profile(folder.path()).save(saved);
    EXPECT_EQ(load(), saved);
    for (const char* leftover : {"library.tsv.tmp", "playlists.tsv.tmp", "config.bin.tmp"})
        EXPECT_FALSE(folder.exists(leftover)) << leftover;
}

TEST_F(profile_test, a_failed_save_keeps_the_previous_files)
{
    const profile_contents before = awkward_contents();
    profile(folder.path()).save(before);
    const std::string library_before = folder.read("library.tsv");

    // A folder in the temporary file's place makes the save fail before any rename.
    std::filesystem::create_directory(folder.path() / "library.tsv.tmp");
    // One track more than before, so a save that got through in part would show in library.tsv or
    // in the load.
    profile_contents after = before;
    after.tracks.push_back({"new", {}, 5.0});
    EXPECT_THROW(profile(folder.path()).save(after), std::runtime_error);
    EXPECT_EQ(folder.read("library.tsv"), library_before);
    EXPECT_EQ(load(), before);
}

TEST_F(profile_test, a_profile_that_is_a_file_cannot_be_saved)
{
    folder.write("plain", "not a folder");
    // A plain file stands where the folder should be, so no profile file can be created beneath
    // it.
    EXPECT_THROW(profile(folder.path() / "plain").save(awkward_contents()), std::runtime_error);
}

} // namespace
