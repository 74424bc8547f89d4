// The library commands: the M3U export, the listing, and a build without TagLib and libgpod.
#include "profile_records.h"
#include "session_fixture.h"

#include <set>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "media/ipod_reader.h"
#include "media/media_scan.h"
#include "media/tag_difference.h"

namespace {

using namespace session_tests;

// The tracks differ in which of title, artist and length they carry, so the different shapes of
// the #EXTINF line come up in one export. Track a is added twice to show that a repeated item is
// written twice, in playlist order.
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
    // Lengths come out as whole seconds: 200.4 gives 200 and 59.5 gives 60, while the 0 of track b
    // gives -1. Of two ARTIST values the first is used. The " - " appears only when artist and
    // title are both there, so c shows just X, and d, with neither, has nothing after the comma.
    EXPECT_EQ(folder.read("night.m3u"),
        "#EXTM3U\n"
        "#EXTINF:200,Someone - One\na\n"
        "#EXTINF:-1,Only the title\nb\n"
        "#EXTINF:60,X\nc\n"
        "#EXTINF:1,\nd\n"
        "#EXTINF:3,\xC3\x9Cn\xC3\xAF - Lower\ne\n"
        "#EXTINF:200,Someone - One\na\n");
    // [1] picks a playlist by its position counted from 0, so here it means Empty. The playlist
    // whose own name is "Night [1]" is at position 0 and is reached by that name. A playlist
    // without items still yields a file with the header line.
    EXPECT_EQ(folder.read("night.m3u.empty"), "#EXTM3U\n");
    EXPECT_FALSE(folder.exists("night.m3u.tmp"));
}

TEST_F(session_test, a_line_break_in_a_tag_is_a_space_and_a_track_with_one_in_its_path_is_left_out_and_named)
{
    // M3U is read line by line, and a carriage return ends a line as a line feed does.
    struct track_case {
        const char* what;
        // The ID as the profile's files hold it: a backslash and a letter, two characters, in
        // place of the real line break.
        std::string stored_id;
        // The same ID as the error output prints it, with the control byte in hex, so that the
        // message itself stays on one line.
        std::string shown_id;
    };
    const std::vector<track_case> paths = {
        {"a line feed", "b\\nc", "b\\x0Ac"},
        {"a carriage return", "b\\rc", "b\\x0Dc"},
        {"both, as a Windows line end", "b\\r\\nc", "b\\x0D\\x0Ac"},
    };
    // The profile's files are written here before a session has run, so their folder has to be
    // made first.
    std::filesystem::create_directories(profile_folder());
    folder.write("old.m3u", "the old list\n");
    const std::string old_file = (folder.path() / "old.m3u").generic_string();
    for (const track_case& c : paths) {
        // From the second round on, a session has already run in this profile folder, so this
        // comes before its files are replaced by hand.
        profile_records::forget_marks(folder.path() / "profile");
        // The tabs are real and separate the fields: ID, length, then tags. The doubled
        // backslashes put the escaped form of the line breaks into the file, which the session
        // turns back into real ones when it loads.
        folder.write(
            "profile/library.tsv", "a\t1\tTITLE=Two\\nlines\tARTIST=Carriage\\rreturn\n" + c.stored_id + "\t1\n");
        // The items are a, b, b, a. With the unusable track twice in the middle, the test sees
        // that the items before and after it are still exported.
        folder.write("profile/playlists.tsv", "Two\t-a\t-" + c.stored_id + "\t-" + c.stored_id + "\t-a\n");
        const outcome result = run("export Two \"" + old_file + "\"\n");
        const std::string left_out = old_file + ": left out \"" + c.shown_id
            + "\": its path holds a line break, which an M3U playlist cannot hold\n";
        // The message comes once per playlist item, not once per track: b stands in the list
        // twice, so it is named twice and counted as 2. These messages carry no script line
        // number; the summary after them does.
        EXPECT_EQ(result.err,
            left_out + left_out + "1: export: " + old_file
                + ": written without the 2 tracks named above; the other 2 are in it\n")
            << c.what;
        // A partial export counts as a failure in the exit status, even though the file has been
        // written.
        EXPECT_EQ(result.status, 1) << c.what;
        const std::string a = "#EXTINF:1,Carriage return - Two lines\na\n";
        EXPECT_EQ(folder.read("old.m3u"), "#EXTM3U\n" + a + a) << c.what;
    }
}

// The names in a folder, but for the profile and the script's own files.
std::set<std::string> names_in(const std::filesystem::path& folder)
{
    // A set, because a directory iterator gives entries in no fixed order. It looks at one level
    // only, so what lies inside a subfolder has to be checked separately.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(path_to_utf8(entry.path().filename()));
    // Erasing a name that is not there does nothing, so the function also serves for subfolders
    // and for the profile folder itself.
    names.erase("profile");
    return names;
}

TEST_F(session_test, an_export_leaves_every_other_file_as_it_was_and_nothing_of_its_own_beside)
{
    // The names an older player wrote its list under first are the user's now.
    folder.write("night.m3u", "the old list\n");
    folder.write("night.m3u.tmp", "the user's own\n");
    // A folder under the second name: an export that wanted other.m3u.tmp for its temporary file
    // could not open it for writing.
    std::filesystem::create_directories(folder.path() / "other.m3u.tmp");
    const std::string night = (folder.path() / "night.m3u").generic_string();
    const std::string other = (folder.path() / "other.m3u").generic_string();
    // The first export replaces an existing file, the second makes a new one, and the third
    // replaces what this same session wrote.
    const outcome result = run("track a length=1\nplaylist new P\nplaylist add P a\nexport P \"" + night
        + "\"\nexport P \"" + other + "\"\nexport P \"" + night + "\"\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(folder.read("night.m3u"), "#EXTM3U\n#EXTINF:1,\na\n");
    EXPECT_EQ(folder.read("other.m3u"), "#EXTM3U\n#EXTINF:1,\na\n");
    EXPECT_EQ(folder.read("night.m3u.tmp"), "the user's own\n");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path() / "other.m3u.tmp"));
    // Comparing the whole folder catches a leftover temporary file whatever it is called, which a
    // check for one given name would miss.
    EXPECT_EQ(
        names_in(folder.path()), (std::set<std::string>{"night.m3u", "night.m3u.tmp", "other.m3u", "other.m3u.tmp"}));
}

TEST_F(session_test, an_export_takes_a_name_as_long_as_the_system_allows)
{
    // 255 bytes: in ASCII, and in characters of three bytes that the temporary's name must not cut.
    std::string coffee;
    // 84 characters of 3 bytes make 252, and ".m3" brings the name to 255. The ASCII name gets
    // there with 251 + 4. A temporary name made by adding a suffix to either would be over the
    // limit.
    for (int i = 0; i < 84; ++i)
        coffee += "\xE2\x98\x95";
    const std::vector<std::string> names = {std::string(251, 'n') + ".m3u", coffee + ".m3"};
    std::string script = "track a length=1\nplaylist new P\nplaylist add P a\n";
    for (const std::string& name : names) {
        // Stops the test at once if a name is edited to another length, since a shorter one would
        // pass without trying the limit.
        ASSERT_EQ(name.size(), 255U);
        script += "export P \"" + folder.path().generic_string() + "/" + name + "\"\n";
    }
    const outcome result = run(script);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    for (const std::string& name : names)
        EXPECT_EQ(scratch_folder::read_path(folder.path() / path_from_utf8(name)), "#EXTM3U\n#EXTINF:1,\na\n");
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>(names.begin(), names.end())));
}

TEST_F(session_test, an_export_is_refused_before_anything_is_written_and_says_the_path_as_given)
{
    std::filesystem::create_directories(folder.path() / "lists");
    folder.write("lists/mine.m3u", "the user's own\n");
    const std::string root = folder.path().generic_string();
    // The profile exists from the first line of a session on, with its lock.
    const std::string profile = profile_folder().generic_string();
    // The path exactly as the script gives it, and the text expected right after it in the error.
    struct refusal {
        std::string given;
        std::string message;
    };
    // The paths with ".." and "." reach the profile by a detour, so comparing the given text with
    // the profile's path would not catch them. The message still repeats the detour as it was
    // typed.
    const std::vector<refusal> refusals = {
        {root + "/lists", ": not a file"},
        {root + "/no folder/x.m3u", ": its folder does not exist"},
        {root + "/no folder/deeper/x.m3u", ": its folder does not exist"},
        {profile + "/x.m3u", ": inside the profile folder, which only the player's save writes"},
        {profile + "/library.tsv", ": inside the profile folder, which only the player's save writes"},
        {root + "/lists/../profile/playlists.tsv", ": inside the profile folder, which only the player's save writes"},
        {profile + "/../profile/./new/../x.m3u", ": inside the profile folder, which only the player's save writes"},
#ifdef _WIN32
        // Names on Windows do not differ by case.
        {root + "/PROFILE/new/x.m3u", ": inside the profile folder, which only the player's save writes"},
#else
        // Renamed over, it would be gone; opened, it would wait for a reader.
        {root + "/lists/pipe", ": not a file"},
#endif
    };
    std::string script = "track a length=1\nplaylist new P\nplaylist add P a\n";
    std::string expected;
    for (std::size_t i = 0; i < refusals.size(); ++i) {
        script += "export P \"" + refusals[i].given + "\"\n";
        expected += std::to_string(i + 4) + ": export: " + refusals[i].given + refusals[i].message + "\n";
    }
    // The folder "new" has to exist for the paths that pass through it, so that they are refused
    // for lying in the profile and not for a folder that is not there.
    std::filesystem::create_directories(profile_folder() / "new");
#ifndef _WIN32
    ASSERT_EQ(mkfifo((folder.path() / "lists" / "pipe").c_str(), 0644), 0);
#endif
    const outcome result = run(script);
    EXPECT_EQ(result.err, expected);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(folder.read("lists/mine.m3u"), "the user's own\n");
#ifdef _WIN32
    EXPECT_EQ(names_in(folder.path() / "lists"), (std::set<std::string>{"mine.m3u"}));
#else
    EXPECT_EQ(names_in(folder.path() / "lists"), (std::set<std::string>{"mine.m3u", "pipe"}));
#endif
    // A missing folder is reported, not created on the way.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "no folder"));
    // These are the session's own saved files and the folder made above; x.m3u is not among them.
    EXPECT_EQ(names_in(profile_folder()),
        (std::set<std::string>{"config.bin", "devices.tsv", "library.tsv", "new", "playlists.tsv", "save.marks"}));
    // The export aimed at library.tsv left no playlist text there: after the session it holds the
    // record of track a.
    EXPECT_EQ(profile_records::of(folder.read("profile/library.tsv")), "a\t1\n");
}

#ifndef _WIN32
TEST_F(session_test, an_export_writes_through_a_link_to_the_file_it_names_and_keeps_its_permissions)
{
    namespace fs = std::filesystem;
    fs::create_directories(folder.path() / "shared");
    folder.write("shared/list.m3u", "the old list\n");
    // Owner-only permissions differ from what a new file usually gets, so a replacement that did
    // not copy them would show in the check below.
    fs::permissions(folder.path() / "shared" / "list.m3u", fs::perms::owner_read | fs::perms::owner_write);
    // A link relative to its own folder, a link to that link, and one to a file not there yet.
    fs::create_symlink("shared/list.m3u", folder.path() / "mine.m3u");
    fs::create_symlink(folder.path() / "mine.m3u", folder.path() / "again.m3u");
    fs::create_symlink("shared/new.m3u", folder.path() / "new.m3u");
    // This link names itself, so following it has no end and the export has to give up with an
    // error.
    fs::create_symlink("loop.m3u", folder.path() / "loop.m3u");
    // A link into the profile is the profile all the same.
    fs::create_symlink(profile_folder(), folder.path() / "profile-link");
    const std::string root = folder.path().generic_string();
    // The second "playlist add" comes between the exports through mine.m3u and again.m3u. The
    // first writes one entry to shared/list.m3u and the second writes two, so finding two there
    // proves that the link to a link was followed to the end.
    const outcome result = run("track a length=1\nplaylist new P\nplaylist add P a\nexport P \"" + root
        + "/mine.m3u\"\nplaylist add P a\nexport P \"" + root + "/again.m3u\"\nexport P \"" + root
        + "/new.m3u\"\nexport P \"" + root + "/loop.m3u\"\nexport P \"" + root + "/profile-link/x.m3u\"\n");
    EXPECT_EQ(result.err,
        "8: export: " + root + "/loop.m3u: too many levels of symbolic links\n9: export: " + root
            + "/profile-link/x.m3u: inside the profile folder, which only the player's save writes\n");
    EXPECT_EQ(result.status, 1);
    const std::string two = "#EXTM3U\n#EXTINF:1,\na\n#EXTINF:1,\na\n";
    EXPECT_EQ(folder.read("shared/list.m3u"), two);
    // The link's target did not exist, so the export created it in the shared folder and left the
    // link in place.
    EXPECT_EQ(folder.read("shared/new.m3u"), two);
    // Renaming a finished file over the link would have turned it into a plain file; it must still
    // be a link with its relative target unchanged.
    EXPECT_EQ(fs::read_symlink(folder.path() / "mine.m3u"), "shared/list.m3u");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder.path() / "again.m3u")));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder.path() / "new.m3u")));
    EXPECT_EQ(fs::status(folder.path() / "shared" / "list.m3u").permissions(),
        fs::perms::owner_read | fs::perms::owner_write);
    // No temporary file stays behind next to the real file, where the links lead.
    EXPECT_EQ(names_in(folder.path() / "shared"), (std::set<std::string>{"list.m3u", "new.m3u"}));
    EXPECT_EQ(names_in(folder.path()),
        (std::set<std::string>{"again.m3u", "loop.m3u", "mine.m3u", "new.m3u", "profile-link", "shared"}));
}
#endif

TEST_F(session_cases, library_lists_the_tracks_whose_id_or_tags_hold_the_text)
{
    // The five key fields' first values, in the component's order; a field not there is empty.
    const std::string tracks = "track a TITLE=One ARTIST=Someone ARTIST=Other ALBUM=Night TRACKNUMBER=01 DISCNUMBER=1 "
                               "GENRE=Jazz length=200.4\n"
                               "track b \"TITLE=Only the title\" length=0\n"
                               "track scan-c ARTIST=\xC3\x9Cn\xC3\xAF length=59.5\n";
    // The columns are ID, length, title, artist, album, track number and disc number. Only the
    // first ARTIST is shown, the track number keeps its leading zero as text, and GENRE has no
    // column although the search looks at it.
    const std::string a = "a\t200.4\tOne\tSomeone\tNight\t01\t1\n";
    const std::string b = "b\t0\tOnly the title\t\t\t\t\n";
    const std::string c = "scan-c\t59.5\t\t\xC3\x9Cn\xC3\xAF\t\t\t\n";
    // It starts at the colon so that a case can put the script's line number in front of it.
    const std::string usage = ": library: usage: library [TEXT] | library list [TEXT] | library scan FOLDER [THREADS] "
                              "| library gone [FOLDER] | library drop-gone [FOLDER]\n";
    // Track c answers to "scan-" by its ID and a answers to "jAZZ" by its hidden GENRE. "O" finds
    // a and b but not c, which has no such letter in its ID or its artist. In the Kelvin case the
    // same search is run before and after track k is added, and only the later one lists it.
    check({
        {"every track, in library order", std::nullopt, tracks + "library\necho --\nlibrary list\n",
            a + b + c + "--\n" + a + b + c, "", 0},
        {"the text in an ID, a tag shown or not, ASCII letters in either case", std::nullopt,
            tracks + "library scan-\necho --\nlibrary jAZZ\necho --\nlibrary \"the T\"\necho --\nlibrary O\n",
            c + "--\n" + a + "--\n" + b + "--\n" + a + b, "", 0},
        {"beyond ASCII under the host's simple case folding (the Kelvin sign is a k); no match lists nothing",
            std::nullopt,
            tracks
                + "library \xC3\xBC"
                  "N\nlibrary \xC3\x9Cn\nlibrary nowhere\nlibrary \xE2\x84\xAA"
                  "ind\n"
                  "track k \"TITLE=kind of blue\" length=1\nlibrary \xE2\x84\xAA"
                  "IND\n",
            c + c + "k\t1\tkind of blue\t\t\t\t\n", "", 0},
        {"`list` reaches a text that is a subcommand's name", std::nullopt,
            tracks + "library list scan\nlibrary list list\nlibrary list gone\n", c, "", 0},
        {"a scan without its folder, and too many words", std::nullopt, tracks + "library scan\nlibrary a b\n", "",
            "4: library: usage: library scan FOLDER [THREADS]\n5" + usage, 1},
    });
}

TEST_F(session_test, a_search_finds_a_text_in_either_unicode_normal_form)
{
    // A build that can compose would turn the letter and its combining accent into one character;
    // getting the same bytes back means that it cannot.
    if (tag_difference::composed("e\xCC\x81") == "e\xCC\x81")
        GTEST_SKIP() << "this build knows no Unicode normal forms (neither GLib nor Windows)";
    // "écoutés" as macOS writes a name (decomposed), and "ÉCOUTÉS" composed, and the other way.
    const outcome result = run("track nfd \"TITLE=e\xCC\x81"
                               "coute\xCC\x81"
                               "s\" length=1\n"
                               "track nfc \"TITLE=Caf\xC3\xA9\" length=2\n"
                               "library \xC3\x89"
                               "COUT\xC3\x89"
                               "S\necho --\nlibrary CAFE\xCC\x81\necho --\nlibrary \xC3\xA9\n");
    EXPECT_EQ(result.err, "");
    // The first search is composed and finds the decomposed title, the second is the reverse, and
    // the lone accented letter finds both. Titles are printed with their stored bytes, so normal
    // forms affect the comparison and not the output. The literals are split after an escape
    // because a following c or C would be read as another hex digit.
    EXPECT_EQ(result.out,
        "nfd\t1\te\xCC\x81"
        "coute\xCC\x81"
        "s\t\t\t\t\n--\nnfc\t2\tCaf\xC3\xA9\t\t\t\t\n--\n"
        "nfd\t1\te\xCC\x81"
        "coute\xCC\x81"
        "s\t\t\t\t\nnfc\t2\tCaf\xC3\xA9\t\t\t\t\n");
}

TEST_F(session_test, library_gone_lists_the_gone_tracks_and_drop_gone_removes_them_with_their_items)
{
    std::filesystem::create_directories(profile_folder());
    const std::string stamp = "\t=size=1\t=mtime=1\t=ctime=1\t=rules=1";
    // Three of the four tracks are marked gone. b is under /m but present, and c is gone but under
    // /m2, so dropping the gone tracks of /m must spare both.
    folder.write("profile/library.tsv",
        "/m/a.flac\t1" + stamp + "\t=gone\tTITLE=A\n/m/b.flac\t2" + stamp + "\tTITLE=B\n/m2/c.flac\t3" + stamp
            + "\t=gone\tTITLE=C\n/m/sub/d.flac\t4" + stamp + "\t=gone\tTITLE=D\n");
    // a stands in P twice, once with each leading sign, and both items count when it is dropped.
    folder.write("profile/playlists.tsv", "P\t-/m/a.flac\t-/m/b.flac\t+/m/a.flac\t-/m2/c.flac\nQ\t-/m/sub/d.flac\n");
    const std::string a = "/m/a.flac\t1\tA\t\t\t\t\tgone\n";
    const std::string c = "/m2/c.flac\t3\tC\t\t\t\t\tgone\n";
    const std::string d = "/m/sub/d.flac\t4\tD\t\t\t\t\tgone\n";
    // A folder is a folder: /m holds neither /m2 nor the file /m itself.
    const outcome listed = run("library gone\necho --\nlibrary gone /m/\necho --\nlibrary gone /m/a.flac\n");
    EXPECT_EQ(listed.out, a + c + d + "--\n" + a + d + "--\n");
    EXPECT_EQ(listed.err, "");
    const outcome dropped = run("library drop-gone /m\nlibrary\nshow P\nshow Q\n");
    EXPECT_EQ(dropped.err, "");
    // a takes 2 items with it and d takes 1, which gives 2 tracks and 3 items. What is left of P
    // is numbered again from 0. Q lost its one item, so "show Q" prints nothing but is no error.
    EXPECT_EQ(dropped.out,
        "dropped: /m/a.flac (2 playlist items)\ndropped: /m/sub/d.flac (1 playlist item)\n"
        "library drop-gone: 2 tracks and 3 playlist items dropped\n"
        "/m/b.flac\t2\tB\t\t\t\t\n"
            + c + "0\t/m/b.flac\n1\t/m2/c.flac\tgone\n");
    EXPECT_EQ(dropped.status, 0);
    // For good: the next start has neither.
    const outcome after = run("library\nlibrary drop-gone\nlibrary\n");
    // This is a second session on the same profile folder, so it sees what the one before saved.
    // Without a folder, drop-gone takes the gone tracks wherever they are, here c, and the wording
    // changes to the singular for 1.
    EXPECT_EQ(after.out,
        "/m/b.flac\t2\tB\t\t\t\t\n" + c
            + "dropped: /m2/c.flac (1 playlist item)\nlibrary drop-gone: 1 track and 1 playlist item dropped\n"
              "/m/b.flac\t2\tB\t\t\t\t\n");
}

TEST_F(session_test, a_listing_keeps_each_field_on_its_line)
{
    // Fields are escaped as the profile's files escape them: a tab or a line break in an ID (a
    // file's name) or a tag cannot start another field or line.
    std::filesystem::create_directories(profile_folder());
    profile_records::forget_marks(folder.path() / "profile");
    // The doubled backslashes in these literals are single ones in the file, so the ID holds a tab
    // and a line feed only once it is loaded.
    folder.write("profile/library.tsv", "a\\tb\\nc\t1\tTITLE=x\\ty\tARTIST=back\\\\slash\\r\n");
    folder.write("profile/playlists.tsv", "tab\\there\t-a\\tb\\nc\n");
    const outcome result = run("library\nshow [0]\nplaylists\n");
    // One line from each command: the track, the item with its position, then the playlist with
    // its position, name and item count. A backslash is doubled on output too, so a real tab and a
    // backslash followed by t stay distinct.
    EXPECT_EQ(result.out, "a\\tb\\nc\t1\tx\\ty\tback\\\\slash\\r\t\t\t\n0\ta\\tb\\nc\n0\ttab\\there\t1\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST_F(session_test, a_build_without_taglib_and_libgpod_says_so_and_goes_on)
{
    // Both have to be absent, because the script tries both commands and expects each to fail for
    // that reason.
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
