// The file names the Windows build refuses before it writes anything.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "text/windows_names.h"

namespace {

using windows_names::refusal;

TEST(windows_names, plain_paths_pass)
{
    for (const char* path : {"history.m3u", "C:\\Music\\history.m3u", "C:history.m3u", "Z:/tmp/a b/list.m3u",
             "..\\up\\.\\list.m3u", "\\\\server\\share\\list.m3u", "\\\\?\\C:\\very\\long\\list.m3u",
             "\\\\?\\UNC\\server\\share\\list.m3u", "console.m3u", "com10.m3u", "lpt.m3u", "nul-not.m3u",
             "\xC3\x89"
             "cout\xC3\xA9s \xE6\x92\xAD.m3u",
             ".hidden", "folder\\"})
        EXPECT_EQ(refusal(path), std::nullopt) << path;
}

// Each part of a path is judged, not just the last: C:\Music\aux\list.m3u is refused for its
// folder. The reason quotes that one part, with quotes and control bytes escaped.
TEST(windows_names, refuses_each_name_windows_refuses_or_rewrites)
{
    struct row {
        std::string path;
        std::string reason;
    };
    // A device name is matched in either case against what stands before the first dot, less any
    // spaces at its end, so lpt9.tar.gz and "prn .txt" are both devices. For "trail. " the very
    // last character decides, so the space is reported and not the dot.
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
    for (const row& r : rows)
        EXPECT_EQ(refusal(r.path), r.reason) << testing::PrintToString(r.path);
}

} // namespace

namespace {

// Windows does not tidy a path that begins with \\?\, so slashes, doubled separators, . and ..
// have to be resolved before the prefix goes on.
TEST(windows_names, long_form_is_what_windows_takes_past_max_path)
{
    struct row {
        std::string path;
        std::string form;
    };
    // In Z:/tmp//a/./b/../list.m3u the empty part and the . drop out and .. takes b away, leaving
    // tmp\a\list.m3u. A .. stops at the root, which for a network path is the server and its
    // share. A path that already has the prefix is left alone, and so are relative ones,
    // C:drive-relative included, since the prefix needs a full path.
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
