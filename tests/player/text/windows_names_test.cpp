// The file names the Windows build refuses before it writes anything.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "text/windows_names.h"

namespace {

using windows_names::refusal;

TEST(windows_names, plain_paths_pass)
{
    // A device name needs COM or LPT followed by exactly one digit, so "com10", "com" with two
    // superscript ones and "lpt" without a digit are ordinary names. The bytes C2 B4 are an acute
    // accent, not a superscript digit. The literal after "\xC3\x89" is split because the "c" of
    // "cout" would otherwise be read as one more hex digit of the escape.
    for (const char* path : {"history.m3u", "C:\\Music\\history.m3u", "C:history.m3u", "Z:/tmp/a b/list.m3u",
             "..\\up\\.\\list.m3u", "\\\\server\\share\\list.m3u", "\\\\?\\C:\\very\\long\\list.m3u",
             "\\\\?\\UNC\\server\\share\\list.m3u", "\\\\?\\C:\\Music\\", "\\\\?\\C:\\", "console.m3u", "com10.m3u",
             "com\xC2\xB9\xC2\xB9.m3u", "com\xC2\xB4.m3u", "lpt.m3u", "nul-not.m3u", "conin.txt",
             "\xC3\x89"
             "cout\xC3\xA9s \xE6\x92\xAD.m3u",
             ".hidden", "folder\\"})
        EXPECT_EQ(refusal(path), std::nullopt) << path;
    // 255 characters, the longest name; one past U+FFFF counts two.
    for (const std::string& name : {std::string(255, 'n'), std::string(249, 'e') + "\xF0\x9F\x98\x80.m3u"})
        EXPECT_EQ(refusal(name), std::nullopt) << name;
}

// The whole sentence is compared, so these rows fix both which rule refuses a path and the
// wording. Where two rules could apply, the row shows which one is reported: "trail. " is refused
// for its final space, not for the dot before it.
TEST(windows_names, refuses_each_name_windows_refuses_or_rewrites)
{
    struct row {
        // A std::string rather than a C string, since one row holds a zero byte: "zero", the zero
        // and "byte" make the 9 bytes its constructor is given.
        std::string path;
        // The name inside the sentence is quoted, so a tab shows as \x09 and a name of 256
        // characters is cut after 40.
        std::string reason;
    };
    // The device check ignores case, takes the text before the first dot and drops spaces at its
    // end, so "lpt9.tar.gz" and "prn .txt" are both refused. It covers folders in the path as well
    // as the last name. Length is counted in UTF-16 units: 250 letters, 2 for the emoji and 4 for
    // ".m3u" make 256, one too many.
    const row rows[] = {
        {"con.m3u", "the name \"con.m3u\" is a device on Windows, not a file"},
        {"NUL", "the name \"NUL\" is a device on Windows, not a file"},
        {"aux.m3u", "the name \"aux.m3u\" is a device on Windows, not a file"},
        {"Com1.m3u", "the name \"Com1.m3u\" is a device on Windows, not a file"},
        {"COM0", "the name \"COM0\" is a device on Windows, not a file"},
        {"lpt9.tar.gz", "the name \"lpt9.tar.gz\" is a device on Windows, not a file"},
        {"prn .txt", "the name \"prn .txt\" is a device on Windows, not a file"},
        {"conin$", "the name \"conin$\" is a device on Windows, not a file"},
        {"CONOUT$.log", "the name \"CONOUT$.log\" is a device on Windows, not a file"},
        // Windows takes the superscript one, two and three for COM and LPT ports too.
        {"COM\xC2\xB9", "the name \"COM\xC2\xB9\" is a device on Windows, not a file"},
        {"com\xC2\xB2.m3u8", "the name \"com\xC2\xB2.m3u8\" is a device on Windows, not a file"},
        {"LPT\xC2\xB3.txt", "the name \"LPT\xC2\xB3.txt\" is a device on Windows, not a file"},
        {"lpt\xC2\xB9 .m3u", "the name \"lpt\xC2\xB9 .m3u\" is a device on Windows, not a file"},
        {"C:\\Com\xC2\xB3\\list.m3u", "the name \"Com\xC2\xB3\" is a device on Windows, not a file"},
        {std::string(256, 'n'),
            "the name \"" + std::string(40, 'n') + "\"... is longer than the 255 characters Windows allows in a name"},
        {std::string(250, 'e') + "\xF0\x9F\x98\x80.m3u",
            "the name \"" + std::string(40, 'e') + "\"... is longer than the 255 characters Windows allows in a name"},
        // Past \\?\ Windows no longer refuses a device or drops an end's dot itself.
        {"\\\\?\\C:\\out\\con.m3u", "the name \"con.m3u\" is a device on Windows, not a file"},
        {"\\\\?\\UNC\\server\\share\\com\xC2\xB9", "the name \"com\xC2\xB9\" is a device on Windows, not a file"},
        {"\\\\?\\C:\\out\\trail.", "the name \"trail.\" ends in a dot, which Windows drops"},
        {"\\\\?\\C:\\a/b.m3u", "the name \"a/b.m3u\" holds \"/\", which Windows refuses in names"},
        {"\\\\?\\C:\\a\\..\\b.m3u", "after \\\\?\\ Windows takes the name \"..\" as it stands, and refuses it"},
        {"\\\\?\\C:\\a\\\\b.m3u", "after \\\\?\\ Windows takes the name \"\" as it stands, and refuses it"},
        {"\\\\.\\COM1", "the path begins with \\\\.\\, which names a device, not a file"},
        {"//./pipe/list", "the path begins with \\\\.\\, which names a device, not a file"},
        {"C:\\Music\\aux\\list.m3u", "the name \"aux\" is a device on Windows, not a file"},
        {"\\\\?\\C:\\nul\\list.m3u", "the name \"nul\" is a device on Windows, not a file"},
        {"trail.", "the name \"trail.\" ends in a dot, which Windows drops"},
        {"trail. ", "the name \"trail. \" ends in a space, which Windows drops"},
        {"dir. \\list.m3u", "the name \"dir. \" ends in a space, which Windows drops"},
        {"list.m3u:stream",
            "the name \"list.m3u:stream\" holds \":\", which Windows takes for a stream of another file"},
        {"C:\\a\\b:c", "the name \"b:c\" holds \":\", which Windows takes for a stream of another file"},
        {"a<b", "the name \"a<b\" holds \"<\", which Windows refuses in names"},
        {"a>b", "the name \"a>b\" holds \">\", which Windows refuses in names"},
        {"a\"b", "the name \"a\\\"b\" holds \"\\\"\", which Windows refuses in names"},
        {"a|b", "the name \"a|b\" holds \"|\", which Windows refuses in names"},
        {"a?b", "the name \"a?b\" holds \"?\", which Windows refuses in names"},
        {"what*.m3u", "the name \"what*.m3u\" holds \"*\", which Windows refuses in names"},
        {"tab\there", "the name \"tab\\x09here\" holds a control character, which Windows refuses"},
        {std::string("zero\0byte", 9), "the name \"zero\\x00byte\" holds a control character, which Windows refuses"},
        {"\xFF"
         "bad.m3u",
            "the path is not UTF-8, so it names no Windows file"},
        {"\x90"
         "cout\x82"
         "s.m3u",
            "the path is not UTF-8, so it names no Windows file"},
        {"", "an empty path names no file"},
    };
    // Some paths hold a zero byte or are not UTF-8, so a failure prints them in escaped form.
    for (const row& r : rows)
        EXPECT_EQ(refusal(r.path), r.reason) << testing::PrintToString(r.path);
}

} // namespace

namespace {

// The prefix goes only where the rest still names the same file. "\\?\C:list.m3u" keeps it,
// because "C:list.m3u" alone would be taken relative to the current folder of drive C.
TEST(windows_names, plain_form_drops_only_a_prefix_that_changes_nothing)
{
    struct row {
        std::string path;
        // Equal to the path in the rows where nothing may be dropped.
        std::string form;
    };
    const row rows[] = {
        {"\\\\?\\C:\\Music\\list.m3u", "C:\\Music\\list.m3u"},
        {"\\\\?\\z:\\", "z:\\"},
        {"\\\\?\\UNC\\server\\share\\list.m3u", "\\\\server\\share\\list.m3u"},
        {"\\\\?\\unc\\server\\share", "\\\\server\\share"},
        // A volume's name has no other form.
        {"\\\\?\\Volume{0b1c}\\list.m3u", "\\\\?\\Volume{0b1c}\\list.m3u"},
        {"\\\\?\\C:list.m3u", "\\\\?\\C:list.m3u"},
        {"C:\\Music\\list.m3u", "C:\\Music\\list.m3u"},
        {"\\\\server\\share\\list.m3u", "\\\\server\\share\\list.m3u"},
    };
    for (const row& r : rows)
        EXPECT_EQ(windows_names::plain_form(r.path), r.form) << r.path;
}

TEST(windows_names, long_form_is_what_windows_takes_past_max_path)
{
    struct row {
        std::string path;
        std::string form;
    };
    // In "Z:/tmp//a/./b/../list.m3u" the empty part and "." vanish and ".." removes "b", which
    // leaves "Z:\tmp\a\list.m3u" behind the prefix. A ".." never climbs above the root, which is
    // the drive or, for a network path, the server and share together. A path that already has the
    // prefix comes back unchanged, and so does one that is relative to a folder or drive, since
    // the prefix needs a full path.
    const row rows[] = {
        {"C:\\Music\\list.m3u", "\\\\?\\C:\\Music\\list.m3u"},
        {"Z:/tmp//a/./b/../list.m3u", "\\\\?\\Z:\\tmp\\a\\list.m3u"},
        {"C:\\..\\..\\list.m3u", "\\\\?\\C:\\list.m3u"},
        {"C:\\", "\\\\?\\C:\\"},
        {"C:\\Music\\", "\\\\?\\C:\\Music\\"},
        {"\\\\server\\share\\..\\..\\list.m3u", "\\\\?\\UNC\\server\\share\\list.m3u"},
        {"\\\\?\\C:\\as\\it\\is", "\\\\?\\C:\\as\\it\\is"},
        {"relative\\list.m3u", "relative\\list.m3u"},
        {"C:drive-relative", "C:drive-relative"},
    };
    for (const row& r : rows)
        EXPECT_EQ(windows_names::long_form(r.path), r.form) << r.path;
}

} // namespace
