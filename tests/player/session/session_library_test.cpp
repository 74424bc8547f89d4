// The library commands: the M3U export, and a build without TagLib and libgpod.
#include "session_fixture.h"

#include "media/ipod_reader.h"
#include "media/media_scan.h"

namespace {

using namespace session_tests;

TEST_F(session_test, export_writes_the_playlist_as_extended_m3u)
{
    // Forward slashes, which Windows takes too: a backslash in quotes starts an escape.
    const std::string out = (folder.path() / "night.m3u").generic_string();
    const outcome result = run("track a TITLE=One ARTIST=Someone ARTIST=Other length=200.4\n"
                               "track b \"TITLE=Only the title\" length=0\n"
                               "track c ARTIST=X length=59.5\n"
                               "track d length=1\n"
                               "track e title=Lower artist=\xC3\x9Cn\xC3\xAF length=3\n"
                               "playlist new \"Night [1]\"\n"
                               "playlist new Empty\n"
                               "playlist add \"Night [1]\" a b c d e a\n"
                               "export \"Night [1]\" \""
        + out + "\"\nexport [1] \"" + out + ".empty\"\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(folder.read("night.m3u"),
        "#EXTM3U\n"
        "#EXTINF:200,Someone - One\na\n"
        "#EXTINF:-1,Only the title\nb\n"
        "#EXTINF:60,X\nc\n"
        "#EXTINF:1,\nd\n"
        "#EXTINF:3,\xC3\x9Cn\xC3\xAF - Lower\ne\n"
        "#EXTINF:200,Someone - One\na\n");
    EXPECT_EQ(folder.read("night.m3u.empty"), "#EXTM3U\n");
    EXPECT_FALSE(folder.exists("night.m3u.tmp"));
}

TEST_F(session_test, an_export_that_cannot_be_written_whole_leaves_the_old_file)
{
    // A line break in a tag is only shown as a space; one in a path cannot be written at all.
    std::filesystem::create_directories(profile_folder());
    folder.write("profile/library.tsv", "a\t1\tTITLE=Two\\nlines\nb\\nc\t1\n");
    folder.write("profile/playlists.tsv", "Good\t-a\nBad\t-a\t-b\\nc\n");
    folder.write("old.m3u", "the old list\n");
    const std::string old_file = (folder.path() / "old.m3u").generic_string();
    const std::string missing = (folder.path() / "no folder" / "x.m3u").generic_string();
    const outcome result = run(
        "export Bad \"" + old_file + "\"\nexport Good \"" + missing + "\"\nexport Good \"" + old_file + ".good\"\n");
    EXPECT_EQ(result.err.rfind("1: export: the track \"b c\" has a line break in its path, which an M3U playlist "
                               "cannot hold\n2: export: ",
                  0),
        0U)
        << result.err;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(folder.read("old.m3u"), "the old list\n");
    EXPECT_FALSE(folder.exists("old.m3u.tmp"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "no folder"));
    EXPECT_EQ(folder.read("old.m3u.good"), "#EXTM3U\n#EXTINF:1,Two lines\na\n");
}

TEST_F(session_test, an_export_onto_a_folder_is_refused_and_a_failed_one_takes_away_only_its_own_part)
{
    std::filesystem::create_directories(folder.path() / "lists");
    folder.write("lists/mine.m3u", "the user's own\n");
    const std::string lists = (folder.path() / "lists").generic_string();
    const outcome result =
        run("track a length=1\nplaylist new Good\nplaylist add Good a\nexport Good \"" + lists + "\"\n");
    EXPECT_EQ(result.err, "4: export: " + lists + ": not a file\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(folder.read("lists/mine.m3u"), "the user's own\n");
    EXPECT_FALSE(folder.exists("lists.tmp"));

    // A name of the user's where the list is written first is not taken away with the failure.
    std::filesystem::create_directories(folder.path() / "taken.m3u.tmp");
    const std::string taken = (folder.path() / "taken.m3u").generic_string();
    const outcome blocked = run("export Good \"" + taken + "\"\n");
    EXPECT_EQ(blocked.err.rfind("1: export: " + taken + ".tmp: create: ", 0), 0U) << blocked.err;
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "taken.m3u.tmp"));
}

TEST_F(session_test, a_build_without_taglib_and_libgpod_says_so_and_goes_on)
{
    if (media_scan::available() || ipod_reader::available())
        GTEST_SKIP() << "this build reads music folders and iPods: see real_inputs_test";
    const outcome result = run("library scan .\ndevice ipod .\necho still here\n");
    EXPECT_EQ(result.err,
        "1: library: this build of tunetrail-player has no music folder scan (it was built without TagLib)\n"
        "2: device: this build of tunetrail-player has no iPod import (it was built without libgpod)\n");
    EXPECT_EQ(result.out, "still here\n");
    EXPECT_EQ(result.status, 1);
}

} // namespace
