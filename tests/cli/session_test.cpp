// Sessions run in this process through the interpreter, against the real module file.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "module_file.h"
#include "text/utf8_path.h"
#include "config_bytes.h"
#include "scratch_folder.h"
#include "media/ipod_reader.h"
#include "media/media_scan.h"
#include "profile/profile_lock.h"
#include "session/session.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

using namespace std::string_literals;

// What one session left behind. Output and errors are kept apart so that a test can compare each
// of them exactly.
struct outcome {
    std::string out;
    std::string err;
    int status;
};

// Four library tracks with the five tags the device matching compares.
const std::string library = R"(track a TITLE=A ARTIST=X ALBUM=Y TRACKNUMBER=1 DISCNUMBER=1 length=200
track b TITLE=B ARTIST=X ALBUM=Y TRACKNUMBER=2 DISCNUMBER=1 length=180
track d1 TITLE=D1 ARTIST=X ALBUM=Y TRACKNUMBER=3 DISCNUMBER=1 length=100
track d2 TITLE=D2 ARTIST=X ALBUM=Y TRACKNUMBER=4 DISCNUMBER=1 length=100
playlist new Recent
)";

// The arguments are manage, target, add, remove and scrobble, in that order. With all of them on,
// a played track is removed from its old places in Recent and appended, and device plays are
// accepted.
const std::vector<std::uint8_t> managing_recent = config_bytes::settings(true, "Recent", true, true, true);

// Each run() is a new session on the same profile folder, so two calls in one test stand for two
// starts of the player.
class session_test : public ::testing::Test {
protected:
    // The script is read from a string, and line numbers in the errors count from its first line.
    // Only the profile folder and the damage policy carry over to the next call.
    outcome run(const std::string& script, const std::string& module = module_path())
    {
        std::istringstream in(script);
        std::ostringstream out;
        std::ostringstream err;
        session player({profile_folder(), module, damaged}, out, err);
        const int status = player.run(in);
        return {out.str(), err.str(), status};
    }

    // A subfolder that does not exist at first, so a test can tell a session that created a
    // profile from one that touched nothing.
    std::filesystem::path profile_folder() const { return folder.path() / "profile"; }

    // Every file in the profile folder with its bytes.
    std::map<std::string, std::string> snapshot() const
    {
        // Keyed by name, so two snapshots compare equal whatever order the directory is listed in.
        // The folder must exist, since the iterator throws otherwise, and every entry is read as a
        // file.
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(profile_folder())) {
            const std::string name = path_to_utf8(entry.path().filename());
            files[name] = folder.read("profile/" + name);
        }
        return files;
    }

    void store_config(const std::vector<std::uint8_t>& bytes)
    {
        // Needed before the first session, when nothing has made the folder yet. It does no harm
        // when the folder is there already.
        std::filesystem::create_directories(profile_folder());
        // Built from iterators and not from a C string, so zero bytes in the configuration are
        // kept.
        folder.write("profile/config.bin", std::string(bytes.begin(), bytes.end()));
    }

    scratch_folder folder;
    // The policy given to the sessions that run() starts from then on. A test that wants a repair
    // sets it before the call.
    profile::damage_policy damaged = profile::damage_policy::refuse;
};

// Without a config the session starts with no config.bin at all, which is not the same as a stored
// file that has every setting off.
struct session_case {
    const char* what;
    std::optional<std::vector<std::uint8_t>> config;
    std::string script;
    std::string out;
    std::string err;
    int status;
};

// Each case runs in a fresh profile, with the stored configuration it names.
class session_cases : public session_test {
protected:
    // The folder is removed before the configuration is stored, because store_config() creates it
    // again. Without the removal, tracks and playlists of one case would be there in the next.
    void check(const std::vector<session_case>& cases)
    {
        for (const session_case& c : cases) {
            std::filesystem::remove_all(profile_folder());
            if (c.config)
                store_config(*c.config);
            const outcome result = run(c.script);
            EXPECT_EQ(result.out, c.out) << c.what;
            EXPECT_EQ(result.err, c.err) << c.what;
            EXPECT_EQ(result.status, c.status) << c.what;
        }
    }
};

// A line that cannot be split into words is reported with its number and the command, and the next
// line still runs. One failed line is enough to make the status 1, however the rest went.
TEST_F(session_cases, script_syntax)
{
    // A backslash starts an escape only inside quotes, so the bare C:\dir keeps its own. A #
    // starts a comment only where a word would begin: two#three is one word, and "#four" in quotes
    // is text. When the quote breaks before any command name was read, the message shows the raw
    // start of the line, itself quoted and escaped.
    check({
        {"quoted tokens", std::nullopt,
            "echo \"two  spaces\" plain\n"
            "echo \"say \\\"hi\\\"\" \"back\\\\slash\" C:\\dir\n"
            "echo \"\" end\n",
            "two  spaces plain\nsay \"hi\" back\\slash C:\\dir\n end\n", "", 0},
        {"comments and blank lines", std::nullopt,
            "# a comment\n"
            "\n"
            "   # an indented one\n"
            "echo one # trailing\n"
            "echo two#three \"#four\"\n",
            "one\ntwo#three #four\n", "", 0},
        {"line ends of another system and a byte order mark", std::nullopt,
            "\xEF\xBB\xBF"
            "echo one\r\necho two\r\n",
            "one\ntwo\n", "", 0},
        {"a last line without a line end", std::nullopt, "echo one\necho two", "one\ntwo\n", "", 0},
        {"broken quotes name the command and the rest goes on", std::nullopt,
            "echo \"open\n"
            "\"open\n"
            "echo \"bad \\q\"\n"
            "echo after\n",
            "after\n",
            "1: echo: unterminated quote\n"
            "2: \"\\\"open\": unterminated quote\n"
            "3: echo: unknown escape \"\\\\q\" in quotes\n",
            1},
        {"quit ends the session", std::nullopt, "echo before\nquit\necho after\n", "before\n", "", 0},
    });
}

TEST_F(session_cases, refused_lines_change_nothing)
{
    // Adding is all or nothing: "playlist add P a b c d e h" names only the missing "b", and P
    // stays empty although "a" exists. In the playlists case the rename leaves Q, P and Q, so [3]
    // is one past the end, while [] and [-1] are taken as names. The clock ends at 2^64 - 1 ticks,
    // or 1844674407370.9551615 s. It starts at 13411699200 s, so the long accepted wait lands on
    // the last tick and one tick more is refused. The zero-byte script needs its s suffix, or it
    // would end at the first zero.
    check({
        {"unknown command", std::nullopt, "bogus 1 2\necho still here\n", "still here\n", "1: bogus: unknown command\n",
            1},
        {"line numbers count comments and blank lines", std::nullopt, "# one\n\nplay nothing\n", "",
            "3: play: no track \"nothing\"\n", 1},
        {"tracks", std::nullopt,
            "track a TITLE=A length=200\n"
            "track a TITLE=Again length=1\n"
            "track b TITLE=B\n"
            "track c TITLE=C length=1 length=2\n"
            "track d =nameless length=1\n"
            "track e TITLE length=1\n"
            "track \"f g\" length=1\n"
            "track h length=1e3\n"
            "track\n"
            "playlist new P\n"
            "playlist add P a b c d e h\n"
            "show P\n",
            "",
            "2: track: track \"a\" exists already\n"
            "3: track: missing length=SECONDS; usage: track ID TAG=VALUE... length=SECONDS\n"
            "4: track: length given twice\n"
            "5: track: expected TAG=VALUE, got \"=nameless\"\n"
            "6: track: expected TAG=VALUE, got \"TITLE\"\n"
            "7: track: a track ID is a word without spaces\n"
            "8: track: bad seconds \"1e3\": expected digits with at most seven after a point\n"
            "9: track: usage: track ID TAG=VALUE... length=SECONDS\n"
            "11: playlist: no track \"b\"\n",
            1},
        {"playlists", std::nullopt,
            "track a TITLE=A length=200\n"
            "playlist new P\n"
            "playlist new P\n"
            "playlist add P a nosuch\n"
            "playlist add Nope a\n"
            "playlist add P\n"
            "playlist new Q\n"
            "playlist rename P Q\n"
            "playlist rename Nope R\n"
            "playlist delete Nope\n"
            "playlist frobnicate P\n"
            "show P\n"
            "show Nope\n"
            "show\n"
            "show [3]\n"
            "show [99999999999999999999]\n"
            "show []\n"
            "playlist delete [-1]\n",
            "",
            "4: playlist: no track \"nosuch\"\n"
            "5: playlist: no playlist named \"Nope\"\n"
            "6: playlist: usage: playlist new NAME | add NAME ID... | rename OLD NEW | delete NAME\n"
            "9: playlist: no playlist named \"Nope\"\n"
            "10: playlist: no playlist named \"Nope\"\n"
            "11: playlist: usage: playlist new NAME | add NAME ID... | rename OLD NEW | delete NAME\n"
            "13: show: no playlist named \"Nope\"\n"
            "14: show: usage: show NAME\n"
            "15: show: no playlist at index \"[3]\"\n"
            "16: show: no playlist at index \"[99999999999999999999]\"\n"
            "17: show: no playlist named \"[]\"\n"
            "18: playlist: no playlist named \"[-1]\"\n",
            1},
        {"numbers beyond the clock's range, and an empty track ID", std::nullopt,
            "wait 99999999999999999999\n"
            "track t length=99999999999999999999\n"
            "track t length=1844674407370.9551616\n"
            "wait 99999999999999999999.5x\n"
            "track \"\" length=5\n"
            "playlist new P\n"
            "playlist add P t\n",
            "",
            "1: wait: bad seconds \"99999999999999999999\": beyond the clock's range of 1844674407370.9551615 seconds\n"
            "2: track: bad seconds \"99999999999999999999\": beyond the clock's range of 1844674407370.9551615 "
            "seconds\n"
            "3: track: bad seconds \"1844674407370.9551616\": beyond the clock's range of 1844674407370.9551615 "
            "seconds\n"
            "4: wait: bad seconds \"99999999999999999999.5x\": expected digits with at most seven after a point\n"
            "5: track: a track ID cannot be empty\n"
            "7: playlist: no track \"t\"\n",
            1},
        {"a wait may take the clock to its last tick and not past it", managing_recent,
            library
                + "wait 1844674407370.9551615\n"
                  "wait 1831262708170.9551615\n"
                  "wait 0.0000001\n"
                  "echo the clock is at its end\n",
            "the clock is at its end\n",
            "6: wait: waiting \"1844674407370.9551615\" s would carry the clock past its end\n"
            "8: wait: waiting \"0.0000001\" s would carry the clock past its end\n",
            1},
        {"a refused wait leaves the clock where it was", managing_recent,
            library
                + "play a\n"
                  "wait 1844674407370\n"
                  "wait 170\n"
                  "play b\n"
                  "show Recent\n",
            "0\ta\n", "7: wait: waiting \"1844674407370\" s would carry the clock past its end\n", 1},
        {"a zero byte anywhere in a line refuses it", std::nullopt,
            "echo a\0b\n"
            "ec\0ho\n"
            "echo \"in\0quotes\"\n"
            "echo ok # in a comment \0\n"
            "\0\n"
            "echo after\n"s,
            "after\n",
            "1: echo: a zero byte in the line\n"
            "2: ec: a zero byte in the line\n"
            "3: echo: a zero byte in the line\n"
            "4: echo: a zero byte in the line\n"
            "5: \"\": a zero byte in the line\n",
            1},
        {"playback", std::nullopt,
            "play\n"
            "play a b\n"
            "wait\n"
            "wait 1e3\n"
            "wait -1\n"
            "wait 0.12345678\n"
            "wait 1.\n"
            "stop\n"
            "stop sideways\n"
            "device\n"
            "device nosuch@1\n"
            "device a\n"
            "device TITLE=A\n"
            "device TITLE=A @-1\n"
            "device TITLE=A 5\n",
            "",
            "1: play: usage: play ID\n"
            "2: play: usage: play ID\n"
            "3: wait: usage: wait SECONDS\n"
            "4: wait: bad seconds \"1e3\": expected digits with at most seven after a point\n"
            "5: wait: bad seconds \"-1\": expected digits with at most seven after a point\n"
            "6: wait: bad seconds \"0.12345678\": expected digits with at most seven after a point\n"
            "7: wait: bad seconds \"1.\": expected digits with at most seven after a point\n"
            "8: stop: usage: stop end|user\n"
            "9: stop: usage: stop end|user\n"
            "10: device: usage: device ID@TIME... | device TAG=VALUE... @TIME | device ipod FOLDER\n"
            "11: device: no track \"nosuch\"\n"
            "12: device: expected ID@TIME, got \"a\"\n"
            "13: device: usage: device ID@TIME... | device TAG=VALUE... @TIME | device ipod FOLDER\n"
            "14: device: bad play time \"-1\": expected an unsigned 64-bit decimal\n"
            "15: device: usage: device ID@TIME... | device TAG=VALUE... @TIME | device ipod FOLDER\n",
            1},
        {"a refused delivery delivers none of its plays", managing_recent,
            library
                + "play a\n"
                  "device d1@10 d2@x\n"
                  "wait 170\n"
                  "play b\n"
                  "show Recent\n",
            "0\ta\n", "7: device: bad play time \"x\": expected an unsigned 64-bit decimal\n", 1},
        {"other commands", std::nullopt,
            "settings now\nrestart please\nquit now\ncomponents all\npending 1\nset manage\nset volume up\nset manage "
            "maybe\n"
            "set target Nope\nprefs\nprefs toggle\nprefs open twice\nprefs state\n",
            "",
            "1: settings: usage: settings\n"
            "2: restart: usage: restart\n"
            "3: quit: usage: quit\n"
            "4: components: usage: components\n"
            "5: pending: usage: pending\n"
            "6: set: usage: set manage|add|remove|scrobble on|off | set target NAME\n"
            "7: set: usage: set manage|add|remove|scrobble on|off | set target NAME\n"
            "8: set: expected on or off, got \"maybe\"\n"
            "9: set: no playlist named \"Nope\"\n"
            "10: prefs: usage: prefs open | toggle 1007|1009|1012|1001 | choose NAME | apply | reset | state | show | "
            "close\n"
            "11: prefs: usage: prefs open | toggle 1007|1009|1012|1001 | choose NAME | apply | reset | state | show | "
            "close\n"
            "12: prefs: usage: prefs open | toggle 1007|1009|1012|1001 | choose NAME | apply | reset | state | show | "
            "close\n"
            "13: prefs: the preferences page is not open; open it with prefs open\n",
            1},
    });
}

// Nothing is written while a track plays. The change to the next track, or a stop at the end,
// judges the track before it, so each script needs one more play or stop before Recent shows
// anything.
TEST_F(session_cases, playback_reaches_the_target_playlist)
{
    // The thresholds are 160 s for a, 144 s for b and 194 s for the 243.6 s track. Exactly 160 s
    // is a skip and leaves d1 queued, and 144.0000001 s of b then flushes d1 and pushes b. In the
    // repeated-track case "a b a d1" loses both entries for a and ends as b, d1, a. For a device
    // play, 03 is not 3, d1 is not D1, and a missing DISCNUMBER matches nothing. After the rename
    // no playlist has the target's name, so the play of a is not recorded. The new Recent is found
    // at the next change and gets b.
    check({
        {"the walk-through: device plays oldest first, then the played track", managing_recent,
            library
                + "play a\n"
                  "device d2@20 d1@10\n"
                  "wait 170\n"
                  "play b\n"
                  "show Recent\n",
            "0\td1\n1\td2\n2\ta\n", "", 0},
        {"a skipped track is not counted and the queue waits", managing_recent,
            library
                + "play a\n"
                  "device d1@10\n"
                  "wait 160\n"
                  "play b\n"
                  "show Recent\n"
                  "echo --\n"
                  "wait 144.0000001\n"
                  "play a\n"
                  "show Recent\n",
            "--\n0\td1\n1\tb\n", "", 0},
        {"the threshold is exact to the tick", managing_recent,
            "track long TITLE=L length=243.6\n"
            "track next TITLE=N length=10\n"
            "playlist new Recent\n"
            "play long\n"
            "wait 194\n"
            "play next\n"
            "show Recent\n"
            "echo --\n"
            "play long\n"
            "wait 194.0000001\n"
            "play next\n"
            "show Recent\n",
            "--\n0\tlong\n", "", 0},
        {"stop at the end pushes, a stop by the user drops", managing_recent,
            library
                + "play a\n"
                  "stop user\n"
                  "show Recent\n"
                  "echo --\n"
                  "play b\n"
                  "wait 1\n"
                  "stop end\n"
                  "show Recent\n",
            "--\n0\tb\n", "", 0},
        {"removal and adding move a repeated track to the end", managing_recent,
            library
                + "playlist add Recent a b a d1\n"
                  "play a\n"
                  "wait 161\n"
                  "play b\n"
                  "show Recent\n",
            "0\tb\n1\td1\n2\ta\n", "", 0},
        {"a device track matches only by all five tags exactly", managing_recent,
            library
                + "play a\n"
                  "device TITLE=D1 ARTIST=X ALBUM=Y TRACKNUMBER=03 DISCNUMBER=1 @5\n"
                  "device TITLE=d1 ARTIST=X ALBUM=Y TRACKNUMBER=3 DISCNUMBER=1 @6\n"
                  "device TITLE=D1 ARTIST=X ALBUM=Y TRACKNUMBER=3 @7\n"
                  "device TITLE=D2 ARTIST=X ALBUM=Y TRACKNUMBER=4 DISCNUMBER=1 @8\n"
                  "wait 170\n"
                  "play b\n"
                  "show Recent\n",
            "0\td2\n1\ta\n", "", 0},
        {"with managing off nothing is written", config_bytes::settings(false, "Recent", true, true, true),
            library
                + "play a\n"
                  "device d1@1\n"
                  "wait 170\n"
                  "play b\n"
                  "show Recent\n",
            "", "", 0},
        {"the target is found ignoring case", config_bytes::settings(true, "RECENT", true, false, false),
            library
                + "play a\n"
                  "wait 170\n"
                  "play b\n"
                  "show Recent\n",
            "0\ta\n", "", 0},
        {"playlist edits of the player", managing_recent,
            library
                + "playlist rename Recent Old\n"
                  "play a\n"
                  "wait 170\n"
                  "play b\n"
                  "show Old\n"
                  "playlist new Recent\n"
                  "wait 170\n"
                  "play a\n"
                  "show Recent\n"
                  "playlist delete Recent\n"
                  "show Recent\n",
            "0\tb\n", "16: show: no playlist named \"Recent\"\n", 1},
    });
}

// IDs may hold the very characters that separate the parts of a device play, so the form is
// decided by the last word. A last word that is just @TIME means tags; otherwise each word is an
// ID and a time, split at its last @.
TEST_F(session_cases, a_device_play_names_its_form_by_the_trailing_time)
{
    // So @m@10 is the track @m at time 10, and k=1@20 is the track k=1 and not a tag. The three
    // plays come out by time: 10, 20, 30. The ID is looked up before the time is read: k=1@x
    // complains about the missing track, while a known track with @x would get the message about
    // the play time. A lone @5 has a time but no tags, so it gets the usage line.
    check({
        {"an ID that holds '=' or '@'", managing_recent,
            library
                + "track k=1 TITLE=K ARTIST=X ALBUM=Y TRACKNUMBER=5 DISCNUMBER=1 length=100\n"
                  "track @m TITLE=M ARTIST=X ALBUM=Y TRACKNUMBER=6 DISCNUMBER=1 length=100\n"
                  "play a\n"
                  "device k=1@20 @m@10\n"
                  "device TITLE=D1 ARTIST=X ALBUM=Y TRACKNUMBER=3 DISCNUMBER=1 @30\n"
                  "pending\n"
                  "wait 170\n"
                  "play b\n"
                  "show Recent\n",
            "3\n0\t@m\n1\tk=1\n2\td1\n3\ta\n", "", 0},
        {"refused forms", std::nullopt,
            library
                + "device TITLE=A @\n"
                  "device @5\n"
                  "device k=1@x\n",
            "",
            "6: device: bad play time \"\": expected an unsigned 64-bit decimal\n"
            "7: device: usage: device ID@TIME... | device TAG=VALUE... @TIME | device ipod FOLDER\n"
            "8: device: no track \"k=1\"\n",
            1},
    });
}

// Names need not be unique, so a plain name means the first playlist that has it and the rest are
// reached by index. An index is a position, so it shifts when an earlier playlist is deleted.
TEST_F(session_cases, playlists_that_share_a_name)
{
    const std::string tracks = "track a length=1\ntrack b length=1\ntrack c length=1\n";
    // The first script starts from A, B, A at 0, 1 and 2. [02] is the same index as [2], so that
    // list gets c twice. Renaming [1] makes three lists called A, and "show A" still finds the one
    // with a. Deleting that one moves the others down: "show A" now gives b, and [1] is the list
    // with the two c entries. A target set by index is stored as the name found there, so later
    // lookups go by name again.
    check({
        {"new always makes one; a name is the first of that name, [N] the one at index N", std::nullopt,
            tracks
                + "playlist new A\n"
                  "playlist new B\n"
                  "playlist new A\n"
                  "playlist add A a\n"
                  "playlist add [1] b\n"
                  "playlist add [2] c\n"
                  "playlist add [02] c\n"
                  "show A\n"
                  "echo --\n"
                  "show [2]\n"
                  "echo -- renamed to a name in use\n"
                  "playlist rename [1] A\n"
                  "show A\n"
                  "echo -- the first A deleted\n"
                  "playlist delete A\n"
                  "show A\n"
                  "echo -- the last deleted by its index\n"
                  "playlist delete [1]\n"
                  "show A\n"
                  "show [1]\n",
            "0\ta\n--\n0\tc\n1\tc\n-- renamed to a name in use\n0\ta\n-- the first A deleted\n0\tb\n"
            "-- the last deleted by its index\n0\tb\n",
            "23: show: no playlist at index \"[1]\"\n", 1},
        {"set target takes the name of the playlist at an index", std::nullopt,
            "playlist new X\nplaylist new Y\nset target [1]\nsettings\nset target [2]\n",
            "manage_enabled=false\ntarget_playlist=Y\nadd_played=false\nremove_played=false\nipod_scrobble=false\n",
            "5: set: no playlist at index \"[2]\"\n", 1},
        {"the history goes to the first playlist of the target's name", managing_recent,
            library
                + "playlist new Recent\n"
                  "playlist add [1] b\n"
                  "play a\n"
                  "wait 170\n"
                  "play b\n"
                  "show [0]\n"
                  "echo --\n"
                  "show [1]\n",
            "0\ta\n--\n0\tb\n", "", 0},
    });
}

TEST_F(session_cases, host_side_readings)
{
    // The name is split after \xA9 because the c that follows is a hex digit and would be read as
    // part of the escape. A fresh profile shows every setting off and an empty target, the same as
    // the module's defaults.
    check({
        {"settings from the stored configuration",
            config_bytes::settings(true,
                "R\xC3\xA9"
                "cent plays",
                false, true, true),
            "settings\n",
            "manage_enabled=true\ntarget_playlist=R\xC3\xA9"
            "cent plays\nadd_played=false\nremove_played=true\n"
            "ipod_scrobble=true\n",
            "", 0},
        {"settings of a fresh profile", std::nullopt, "settings\n",
            "manage_enabled=false\ntarget_playlist=\nadd_played=false\nremove_played=false\nipod_scrobble=false\n", "",
            0},
        {"components", std::nullopt, "components\n",
            module_file() + "\tTunetrail.\t0.1.1\tAdd played songs to target playlist and manage it\n", "", 0},
    });
}

// What the settings command prints when every setting is on and the target is Recent. The five
// lines come in this fixed order.
const std::string settings_all_on =
    "manage_enabled=true\ntarget_playlist=Recent\nadd_played=true\nremove_played=true\nipod_scrobble=true\n";

// The set command moves a setting to a given value, while prefs toggle flips a check box. While
// the page is open, set and pending are refused, so a script has to close it before it uses them
// again.
TEST_F(session_cases, the_preferences_page_as_a_user_drives_it)
{
    // Repeating "set add off" leaves the setting off, so set looks at the current value before it
    // clicks. The target must be typed in its exact case, although a stored target is matched
    // ignoring case. In the pending case d1 is delivered for 10 and for 12 and counts twice in the
    // queue, but the later play removes the earlier entry, so Recent lists it once, after d2 at 5.
    // The state goes from 8 to 9 with the first change, stays 9 through the reset, and returns to
    // 8 once the changes are applied.
    check({
        {"set moves each setting through the page", std::nullopt,
            library
                + "set target Recent\n"
                  "set manage on\n"
                  "set add on\n"
                  "set remove on\n"
                  "set scrobble on\n"
                  "settings\n"
                  "set add off\n"
                  "set add off\n"
                  "set scrobble off\n"
                  "settings\n",
            settings_all_on
                + "manage_enabled=true\ntarget_playlist=Recent\nadd_played=false\nremove_played=true\n"
                  "ipod_scrobble=false\n",
            "", 0},
        {"set target takes the exact name only", std::nullopt,
            library
                + "set target recent\n"
                  "settings\n",
            "manage_enabled=false\ntarget_playlist=\nadd_played=false\nremove_played=false\nipod_scrobble=false\n",
            "6: set: no playlist named \"recent\"\n", 1},
        {"pending counts what the device delivered until the next flush", managing_recent,
            library
                + "pending\n"
                  "play a\n"
                  "device d1@10 d2@5\n"
                  "pending\n"
                  "device d1@12\n"
                  "pending\n"
                  "wait 170\n"
                  "play b\n"
                  "pending\n"
                  "show Recent\n",
            "0\n2\n3\n0\n0\td2\n1\td1\n2\ta\n", "", 0},
        {"prefs: a change shows in the state until it is applied", std::nullopt,
            library
                + "prefs open\n"
                  "prefs state\n"
                  "prefs toggle 1007\n"
                  "prefs state\n"
                  "prefs choose Recent\n"
                  "prefs reset\n"
                  "prefs state\n"
                  "settings\n"
                  "prefs apply\n"
                  "prefs state\n"
                  "prefs close\n"
                  "settings\n",
            "8\n9\n9\n"
            "manage_enabled=false\ntarget_playlist=\nadd_played=false\nremove_played=false\nipod_scrobble=false\n"
            "8\n"
            "manage_enabled=true\ntarget_playlist=Recent\nadd_played=false\nremove_played=false\nipod_scrobble=false\n",
            "", 0},
        {"prefs: refused lines", std::nullopt,
            library
                + "prefs open\n"
                  "prefs open\n"
                  "prefs toggle 1005\n"
                  "prefs toggle x\n"
                  "prefs choose Nope\n"
                  "pending\n"
                  "set manage on\n"
                  "prefs state\n"
                  "prefs close\n"
                  "prefs close\n"
                  "settings\n",
            "8\nmanage_enabled=false\ntarget_playlist=\nadd_played=false\nremove_played=false\nipod_scrobble=false\n",
            "7: prefs: the preferences page is open already\n"
            "8: prefs: no check box 1005; the page has 1007, 1009, 1012 and 1001\n"
            "9: prefs: no check box \"x\"; the page has 1007, 1009, 1012 and 1001\n"
            "10: prefs: no entry \"Nope\" in the list\n"
            "11: pending: the preferences page is open; close it first with prefs close\n"
            "12: set: the preferences page is open; close it first with prefs close\n"
            "15: prefs: the preferences page is not open; open it with prefs open\n",
            1},
        {"a page left open is closed at the end, unapplied", std::nullopt, library + "prefs open\nprefs toggle 1007\n",
            "", "", 0},
    });
}

TEST_F(session_test, settings_made_on_the_page_survive_a_restart_and_a_new_run)
{
    // Applied, and the page left open over the restart.
    const outcome first = run(library
        + "prefs open\nprefs choose Recent\nprefs toggle 1007\nprefs toggle 1009\nprefs toggle 1012\nprefs toggle "
          "1001\n"
          "prefs apply\nrestart\nsettings\nprefs state\n");
    // The settings were read after the restart, so they came from the configuration that the
    // restart stored and the new start of the module loaded.
    EXPECT_EQ(first.out, settings_all_on);
    EXPECT_EQ(first.err, "15: prefs: the preferences page is not open; open it with prefs open\n")
        << "a restart closes the page, as a host closes its windows";
    const outcome second = run("settings\n");
    // Only the files link the two runs, so this also proves that the applied settings reached the
    // profile.
    EXPECT_EQ(second.out, settings_all_on);
    EXPECT_EQ(second.err, "");
}

TEST_F(session_test, a_later_session_continues_where_the_last_stopped)
{
    // Stored once, before the first run. The second run gets its settings from what the first one
    // saved.
    store_config(managing_recent);
    const outcome first = run(library
        + "track \"q\" TITLE=\"Tab\there\" COMMENT=\"back\\\\slash\" length=243.6\n"
          "playlist new \"Two words\"\n"
          "playlist add \"Two words\" q a q\n"
          "play a\n"
          "wait 170\n"
          "play b\n"
          "show Recent\n");
    EXPECT_EQ(first.out, "0\ta\n");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.status, 0);

    // The library, both playlists and the settings came back; the tracker did not.
    const outcome second = run("show Recent\n"
                               "show \"Two words\"\n"
                               "settings\n"
                               "play q\n"
                               "wait 195\n"
                               "play d1\n"
                               "show Recent\n");
    // The 243.6 s track has its threshold at 194 s, so 195 s are enough for q. "Two words" keeps
    // its repeated q, because removal touches only the target playlist.
    EXPECT_EQ(second.out,
        "0\ta\n"
        "0\tq\n1\ta\n2\tq\n"
        "manage_enabled=true\ntarget_playlist=Recent\nadd_played=true\nremove_played=true\nipod_scrobble=true\n"
        "0\ta\n1\tq\n");
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.status, 0);
    // The line must appear whole: the tab and the backslash escaped, the length in its short form,
    // and the tags in the order they were given.
    EXPECT_EQ(folder.read("profile/library.tsv").find("q\t243.6\tTITLE=Tab\\there\tCOMMENT=back\\\\slash\n")
            != std::string::npos,
        true)
        << folder.read("profile/library.tsv");
}

TEST_F(session_test, restart_keeps_the_profile_and_starts_a_new_tracker)
{
    // Managing has to be on from the start. Otherwise an unchanged Recent after the restart would
    // prove nothing about the tracker.
    store_config(managing_recent);
    const outcome result = run(library
        + "playlist add Recent d2\n"
          "play a\n"
          "wait 100\n"
          "restart\n"
          "settings\n"
          "show Recent\n"
          "echo -- the playing track went with the old module\n"
          "wait 70\n"
          "play b\n"
          "show Recent\n"
          "echo -- and the new one counts from here\n"
          "wait 170\n"
          "play a\n"
          "show Recent\n");
    // The track a plays for 100 s before the restart and 70 s after it, 170 s in all and past its
    // 160 s. It is still not pushed, since the new tracker never saw it start. The change to b is
    // the first the new tracker sees, and the 170 s that follow exceed the 144 s of b.
    EXPECT_EQ(result.out,
        "manage_enabled=true\ntarget_playlist=Recent\nadd_played=true\nremove_played=true\nipod_scrobble=true\n"
        "0\td2\n"
        "-- the playing track went with the old module\n"
        "0\td2\n"
        "-- and the new one counts from here\n"
        "0\td2\n1\tb\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    // The restart saved the profile as a new start-up finds it.
    EXPECT_NE(folder.read("profile/library.tsv").find("d2\t100\t"), std::string::npos);
}

// A fault is armed by its own line and met by a later command. The session turns the exception
// into that line's error and goes on, so the same command works when it is repeated.
TEST_F(session_cases, a_fault_fails_one_host_call_once)
{
    // "fault 1" hits the first host call of the next command, and "fault 3" lets two calls through
    // and fails the third, so Other becomes the target only at the second attempt. The number
    // counts from 1, which is why 0 is refused. A fault that no call met is reported at the end
    // and makes the status 1, so a script cannot seem to have tested a failure that never
    // happened.
    check({
        {"each kind as the failed line's message, then the session goes on", std::nullopt,
            "playlist new Recent\n"
            "fault 1 missing\nset manage on\n"
            "fault 1 duplicate\nset manage on\n"
            "fault 1 nomem\nset manage on\n"
            "set manage on\nsettings\n",
            "manage_enabled=true\ntarget_playlist=\nadd_played=false\nremove_played=false\nipod_scrobble=false\n",
            "3: set: Service not found\n5: set: Service duplicated\n7: set: bad allocation\n", 1},
        {"the count starts after the fault's line and the later calls work", std::nullopt,
            "playlist new Recent\nplaylist new Other\nfault 3 missing\nset target Other\nset target Other\nsettings\n",
            "manage_enabled=false\ntarget_playlist=Other\nadd_played=false\nremove_played=false\nipod_scrobble=false\n",
            "4: set: Service not found\n", 1},
        {"refused forms", std::nullopt, "fault\nfault 0 missing\nfault x nomem\nfault 1 lost\nfault 1 nomem extra\n",
            "",
            "1: fault: usage: fault N missing|duplicate|nomem\n"
            "2: fault: bad call number \"0\": expected a positive decimal (1 = the next host call)\n"
            "3: fault: bad call number \"x\": expected a positive decimal (1 = the next host call)\n"
            "4: fault: usage: fault N missing|duplicate|nomem\n"
            "5: fault: usage: fault N missing|duplicate|nomem\n",
            1},
        {"a fault no call met is reported at the end", std::nullopt, "fault 1000 nomem\n", "",
            "tunetrail-player: the fault of line 1 was not met: the session ended first\n", 1},
    });
}

// The quit has to succeed before the old module is given up. When it fails, the restart is refused
// like any other line and the session keeps working with the module it has.
TEST_F(session_test, a_restart_whose_quit_fails_keeps_the_module_and_the_settings)
{
    // With nothing queued, quit's first host call looks up the tracker's registry.
    const outcome first = run("playlist new Recent\n"
                              "set manage on\n"
                              "set target Recent\n"
                              "fault 1 missing\n"
                              "restart\n"
                              "settings\n"
                              "set add on\n"
                              "components\n");
    EXPECT_EQ(first.err, "5: restart: quit: Service not found\n");
    // Both the settings and the component line are printed after the failed restart, so the module
    // still answers.
    EXPECT_EQ(first.out,
        "manage_enabled=true\ntarget_playlist=Recent\nadd_played=false\nremove_played=false\nipod_scrobble=false\n"
            + module_file() + "\tTunetrail.\t0.1.1\tAdd played songs to target playlist and manage it\n");
    EXPECT_EQ(first.status, 1);

    // The module stayed loaded and its quit at the end succeeded: all of it was saved.
    const outcome second = run("settings\n");
    // add_played was switched on after the failed restart, so it can only come from the save at
    // the end of the session.
    EXPECT_EQ(second.out,
        "manage_enabled=true\ntarget_playlist=Recent\nadd_played=true\nremove_played=false\nipod_scrobble=false\n");
    EXPECT_EQ(second.err, "");
}

TEST_F(session_test, a_restart_whose_quit_fails_keeps_the_library_whole)
{
    // The module stays loaded with its host: the tracks must keep their tags for it to match
    // device plays against, and for the profile saved at the end.
    const outcome first = run(library + "set scrobble on\nfault 1 missing\nrestart\ndevice a@5 b@6\npending\n");
    EXPECT_EQ(first.err, "8: restart: quit: Service not found\n");
    // Both plays were queued, so a and b were each found by their five tags.
    EXPECT_EQ(first.out, "2\n");
    EXPECT_NE(folder.read("profile/library.tsv").find("a\t200\tTITLE=A\tARTIST=X\tALBUM=Y"), std::string::npos)
        << folder.read("profile/library.tsv");
}

// A restart whose new start fails leaves no module for the lines after it: the script stops
// there, as at a read error, and what the session did before is in the profile.
TEST_F(session_test, a_restart_whose_new_start_fails_stops_the_script_with_the_profile_saved)
{
    store_config(managing_recent);
    // Quit makes two host calls with nothing queued; the third is the new init's lookup.
    const outcome first = run("playlist new Kept\ntrack a length=1\nplaylist add Kept a\n"
                              "fault 3 duplicate\nrestart\necho not reached\n");
    // The message names the step that failed, init, and not quit: the old module was already gone
    // when the fault struck.
    const std::string module_failure = "5: restart: " + module_path() + ": init: Service duplicated\n";
    EXPECT_EQ(first.err,
        module_failure + "tunetrail-player: the module did not start again at line 5; the script stops there\n");
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.status, 1);
    // Kept and its track were made in the session that broke off, so they are here only if that
    // session saved them.
    const outcome second = run("settings\nshow Kept\n");
    EXPECT_EQ(second.out,
        "manage_enabled=true\ntarget_playlist=Recent\nadd_played=true\nremove_played=true\nipod_scrobble=true\n"
        "0\ta\n");
    EXPECT_EQ(second.err, "");

#ifndef _WIN32
    // A restart that could not save either reports both, and the end of the session tries the
    // save again: a folder in place of a new file makes every save fail.
    const auto before = snapshot();
    // The folder holds another one, so it is not empty and a plain remove cannot clear it out of
    // the way.
    std::filesystem::create_directories(profile_folder() / "library.tsv.tmp" / "in-the-way");
    const outcome unsaved = run("playlist new Lost\nfault 3 duplicate\nrestart\n");
    // Only the start is compared, since the text after "saving the profile" depends on the system.
    EXPECT_EQ(unsaved.err.find("3: restart: " + module_path() + ": init: Service duplicated; saving the profile: "), 0u)
        << unsaved.err;
    EXPECT_NE(unsaved.err.find("\ntunetrail-player: the module did not start again at line 3; the script stops there\n"
                               "tunetrail-player: saving the profile: "),
        std::string::npos)
        << unsaved.err;
    EXPECT_EQ(unsaved.status, 1);
    // The obstacle has to go before the snapshot, which reads every entry as a file. The
    // comparison then shows that the playlist Lost reached none of the files.
    std::filesystem::remove_all(profile_folder() / "library.tsv.tmp");
    EXPECT_EQ(snapshot(), before);
#endif
}

// A restart's quit that fails in the flush of a queued device play changes nothing: the play
// stays queued and the tracker registered, so the session goes on recording.
TEST_F(session_test, a_restart_whose_flush_fails_keeps_the_play_queued_and_the_tracker_recording)
{
    store_config(managing_recent);
    const outcome first = run(library
        + "device d1@5\n"
          "fault 1 missing\n"
          "restart\n"
          "pending\n"
          "play a\nwait 170\nplay b\nwait 170\nplay d2\nwait 170\nstop end\n");
    EXPECT_EQ(first.err, "8: restart: quit: Service not found\n");
    // The play of d1 is still in the queue after the flush that failed, and the session has not
    // lost count of it.
    EXPECT_EQ(first.out, "1\n");
    EXPECT_EQ(first.status, 1);
    const outcome second = run("show Recent\npending\n");
    // The tracker of the failed restart is the one that records here. The change to b flushes d1
    // and pushes a, the change to d2 pushes b after 170 s, and the stop at the end pushes d2. The
    // new session starts with an empty queue.
    EXPECT_EQ(second.out, "0\td1\n1\ta\n2\tb\n3\td2\n0\n");
    EXPECT_EQ(second.err, "");
}

// The session's side of a signal: run() asks before each line, and the line that runs when it
// comes is finished. (The handlers themselves are tested on the built program.)
TEST_F(session_test, a_signal_ends_the_script_between_lines_and_the_session_is_saved)
{
    store_config(managing_recent);
    std::istringstream in(library + "playlist add Recent a\necho stop now\nplaylist add Recent b\necho never\n");
    std::ostringstream out;
    std::ostringstream err;
    session player({profile_folder(), module_path()}, out, err);
    player.stop_on([&out] { return out.str().find("stop now") != std::string::npos ? SIGTERM : 0; });
    EXPECT_EQ(player.run(in), 128 + SIGTERM);
    EXPECT_EQ(out.str(), "stop now\n");
    EXPECT_EQ(err.str(), "tunetrail-player: SIGTERM after line 7; the script stops there\n");
    // The lock is given up when run() returns and not only when the session object goes, since
    // player still exists at this point.
    EXPECT_FALSE(std::filesystem::exists(profile_folder() / profile_lock::lock_file));
    const outcome next = run("show Recent\nsettings\n");
    EXPECT_EQ(next.out,
        "0\ta\nmanage_enabled=true\ntarget_playlist=Recent\nadd_played=true\nremove_played=true\nipod_scrobble=true\n");

    // One that came before the session began touches nothing.
    const auto before = snapshot();
    std::istringstream unread("playlist new Never\n");
    session early({profile_folder(), module_path()}, out, err);
    // Both sessions write to the same error stream. Emptying it here lets the next check compare
    // the second message alone.
    err.str("");
    early.stop_on([] { return SIGTERM; });
    EXPECT_EQ(early.run(unread), 128 + SIGTERM);
    EXPECT_EQ(err.str(), "tunetrail-player: SIGTERM before the session began; nothing was run\n");
    EXPECT_EQ(snapshot(), before);
}

const std::string damaged_library = "a\t200\tTITLE=A\nbroken line\nb\t100\tTITLE=B\n";
// Two items cannot be kept: a track that the library does not know and one with an unknown mark.
// The last entry repeats a, which is allowed.
const std::string damaged_playlists = "P\t-a\t-b\t-broken\t*x\t+a\n";
// Each damaged line is reported once, with its first problem and the number of others. Here that
// is the track "broken", and 1 more for *x.
const std::string damage_report = "library.tsv:2: no length\n"
                                  "playlists.tsv:1: unknown track \"broken\" (and 1 more on this line)\n";

TEST_F(session_test, a_damaged_profile_is_refused_and_left_as_it_is)
{
    std::filesystem::create_directories(profile_folder());
    folder.write("profile/library.tsv", damaged_library);
    folder.write("profile/playlists.tsv", damaged_playlists);
    // A refused session must not even tidy up, so this leftover has to be in the snapshot
    // afterwards too.
    folder.write("profile/library.tsv.tmp", "a leftover of an interrupted save");
    store_config(managing_recent);
    const auto before = snapshot();
    const outcome result = run("echo never\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
        damage_report + "tunetrail-player: " + path_to_utf8(profile_folder())
            + ": the profile could not be read completely and was left as it is; run with --repair to keep what can be "
              "read\n");
    EXPECT_EQ(result.status, 1);
    // Also shows that the lock file did not stay behind, since it would be one more entry in the
    // map.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(session_test, same_named_playlists_stay_apart_across_a_restart_and_a_new_run)
{
    // Indexes are used because the name P would find the first playlist both times and hide a
    // mix-up.
    const std::string both = "show [0]\necho --\nshow [1]\n";
    const outcome first = run("track a length=1\ntrack b length=1\n"
                              "playlist new P\nplaylist new P\nplaylist add [0] a\nplaylist add [1] b b\n"
                              "restart\n"
        + both);
    EXPECT_EQ(first.out, "0\ta\n--\n0\tb\n1\tb\n");
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.status, 0);
    const outcome second = run(both);
    // The restart and the new run must agree, so the order and the contents of both playlists have
    // to come through the file unchanged.
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.status, 0);
}

// A stream buffer that takes `room` bytes and then fails every write, as a full disk does.
class failing_output : public std::streambuf {
public:
    // No buffer is set up, so the characters written to the stream arrive one at a time in
    // overflow() and the failure falls on an exact byte.
    explicit failing_output(std::size_t room) : m_room(room) {}
    std::string written;

protected:
    int_type overflow(int_type c) override
    {
        // An end-of-file argument means there is no character to store, only a flush. It must
        // succeed without using up room, and not_eof gives a value that does not look like a
        // failure.
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        // Returning end-of-file is how a stream buffer reports failure, and the ostream then sets
        // its bad state for the session to find.
        if (m_room == 0)
            return traits_type::eof();
        --m_room;
        written += traits_type::to_char_type(c);
        return c;
    }

private:
    std::size_t m_room;
};

// A stream buffer that yields `text` and then fails, as a read error does; istream turns the
// throw into its bad state.
class failing_input : public std::streambuf {
public:
    explicit failing_input(std::string text) : m_text(std::move(text))
    {
        // The read pointers go into m_text, so they are set after the move into it, and the string
        // must not change as long as the buffer is in use.
        setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
    }

protected:
    // Called when the text is used up. Returning end-of-file here would look like the normal end
    // of the script, so the error has to be thrown.
    int_type underflow() override { throw std::ios_base::failure("read error"); }

private:
    std::string m_text;
};

TEST_F(session_test, an_output_error_ends_the_script_and_the_profile_is_still_saved)
{
    struct row {
        std::size_t room;
        std::string err;
        std::string written;
    };
    const row rows[] = {
        {0, "tunetrail-player: the output could not be written at line 2; the script stops there\n", ""},
        {4, "tunetrail-player: the output could not be written at line 4; the script stops there\n", "one\n"},
    };
    for (const row& r : rows) {
        std::filesystem::remove_all(profile_folder());
        store_config(managing_recent);
        std::istringstream in("track a length=1\necho one\ntrack b length=1\necho two\ntrack c length=1\n");
        failing_output buffer(r.room);
        std::ostream out(&buffer);
        std::ostringstream err;
        session player({profile_folder(), module_path()}, out, err);
        EXPECT_EQ(player.run(in), 1) << r.room;
        EXPECT_EQ(err.str(), r.err) << r.room;
        EXPECT_EQ(buffer.written, r.written) << r.room;
        // No line after the failed one ran, and the module's configuration was written at quit.
        const std::string saved = folder.read("profile/library.tsv");
        // The track c comes after both failing lines and must be missing each time. The track b
        // stands between the two echoes, so it is saved only when the first of them got through.
        EXPECT_EQ(saved.find("c\t"), std::string::npos) << saved;
        EXPECT_EQ(saved.find("b\t") != std::string::npos, r.room != 0) << saved;
        EXPECT_EQ(folder.read("profile/config.bin"), std::string(managing_recent.begin(), managing_recent.end()));
    }
}

TEST_F(session_test, a_read_error_in_the_script_ends_it_and_the_profile_is_still_saved)
{
    failing_input buffer("track a length=1\ntrack b length=1\n");
    std::istream in(&buffer);
    std::ostringstream out;
    std::ostringstream err;
    session player({profile_folder(), module_path()}, out, err);
    EXPECT_EQ(player.run(in), 1);
    // The first two lines are complete and have run. The read that fails is the one for a third
    // line, so that number is reported.
    EXPECT_EQ(err.str(), "tunetrail-player: reading the script failed at line 3; the script stops there\n");
    // The tracks from before the error are saved, although the status is 1.
    EXPECT_EQ(folder.read("profile/library.tsv"), "a\t1\nb\t1\n");
}

TEST_F(session_test, repair_keeps_what_can_be_read_and_the_damaged_files_beside_it)
{
    std::filesystem::create_directories(profile_folder());
    store_config(managing_recent);
    damaged = profile::damage_policy::repair;
    // Builds the expected notice from the copy's name: cutting library.tsv.damaged-1 at ".damaged"
    // gives library.tsv, the file it was copied from.
    const auto kept = [](const std::string& name) {
        return "tunetrail-player: the damaged " + name.substr(0, name.find(".damaged")) + " is kept as " + name + "\n";
    };
    // Each repair keeps copies of its own; none overwrites an earlier one.
    for (const char* number : {"1", "2"}) {
        // The repair of the round before left whole files, so the damage has to be written again
        // to call for another repair.
        folder.write("profile/library.tsv", damaged_library);
        folder.write("profile/playlists.tsv", damaged_playlists);
        const outcome result = run("show P\n");
        // Playlist P loses the unknown track and the item with the bad mark and keeps a, b and a
        // in their order. The session works on what is left.
        EXPECT_EQ(result.out, "0\ta\n1\tb\n2\ta\n");
        // The damage comes first and then the copies, library before playlists. config.bin is
        // intact, so it is neither reported nor copied.
        EXPECT_EQ(result.err,
            damage_report + kept("library.tsv.damaged-" + std::string(number))
                + kept("playlists.tsv.damaged-" + std::string(number)));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(folder.read("profile/library.tsv"), "a\t200\tTITLE=A\nb\t100\tTITLE=B\n");
        EXPECT_EQ(folder.read("profile/playlists.tsv"), "P\t-a\t-b\t+a\n");
        EXPECT_EQ(folder.read("profile/config.bin"), std::string(managing_recent.begin(), managing_recent.end()));
    }
    // Checked after both rounds, so this also shows that the second repair left the first copies
    // alone.
    for (const char* copy : {"library.tsv.damaged-1", "library.tsv.damaged-2"})
        EXPECT_EQ(folder.read("profile/" + std::string(copy)), damaged_library) << copy;
    for (const char* copy : {"playlists.tsv.damaged-1", "playlists.tsv.damaged-2"})
        EXPECT_EQ(folder.read("profile/" + std::string(copy)), damaged_playlists) << copy;

    // The repaired profile reads whole: the next run needs no repair.
    damaged = profile::damage_policy::refuse;
    // Run with the refusing policy again, under which any damage that remained would stop the
    // session.
    const outcome next = run("show P\n");
    EXPECT_EQ(next.out, "0\ta\n1\tb\n2\ta\n");
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(next.status, 0);
}

TEST_F(session_test, a_profile_in_use_is_refused_at_once_and_left_as_it_is)
{
    EXPECT_EQ(run(library + "playlist add Recent a\n").status, 0);
    const auto before = snapshot();
    // A session that has ended leaves no lock file, so the snapshot holds the profile's own files
    // only.
    EXPECT_EQ(before.count(profile_lock::lock_file), 0u);
    {
        // Holds the lock until the end of this block. The session in between has to be refused at
        // once and not wait for it.
        const profile_lock other_player(profile_folder());
        const outcome result = run("playlist add Recent b\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
            "tunetrail-player: " + path_to_utf8(profile_folder()) + ": the profile is in use by another player\n");
        EXPECT_EQ(result.status, 1);
        auto during = snapshot();
        // The holder's lock file must be there, and it is the one entry that may differ from the
        // snapshot taken before.
        EXPECT_EQ(during.erase(profile_lock::lock_file), 1u);
        EXPECT_EQ(during, before);
    }
    // Released with its holder, and taken by the next player.
    const outcome after = run("show Recent\n");
    EXPECT_EQ(after.out, "0\ta\n");
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(snapshot(), before);
}

#ifndef _WIN32
// The lock holds between processes too: the built program is refused while this one holds it.
// (On Windows the in-process test above already takes a second handle, which LockFileEx refuses
// as it would another process.)
TEST_F(session_test, the_program_is_refused_a_profile_that_another_process_holds)
{
    EXPECT_EQ(run(library).status, 0);
    const auto before = snapshot();
    folder.write("script.tt", "playlist new Other\n");
    // The paths stand in single quotes for the shell, and both streams go to files in the scratch
    // folder, outside the profile, so they do not disturb the snapshots.
    const std::string command = "'" TUNETRAIL_PLAYER_PATH "' --profile '" + path_to_utf8(profile_folder()) + "' '"
        + path_to_utf8(folder.path() / "script.tt") + "' >'" + path_to_utf8(folder.path() / "out") + "' 2>'"
        + path_to_utf8(folder.path() / "err") + "'";
    {
        const profile_lock holder(profile_folder());
        const int status = std::system(command.c_str());
        // On POSIX, system() returns a wait status. The exit code can be read from it only after a
        // normal exit, so this has to stop the test otherwise.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(folder.read("out"), "");
        EXPECT_EQ(folder.read("err"),
            "tunetrail-player: " + path_to_utf8(profile_folder()) + ": the profile is in use by another player\n");
        auto during = snapshot();
        during.erase(profile_lock::lock_file);
        EXPECT_EQ(during, before);
    }
    // The same command once the holder is gone. It succeeds now, so the lock alone was the reason
    // for the refusal.
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << folder.read("err");
    EXPECT_NE(folder.read("profile/playlists.tsv").find("Other\n"), std::string::npos);
}
#endif

TEST_F(session_test, the_configuration_file_holds_what_the_client_wrote)
{
    const std::vector<std::uint8_t> stored = config_bytes::settings(true, "Recent", false, true, true);
    store_config(stored);
    // The module still loads and quits around this script, and writing its settings back must give
    // the same bytes.
    EXPECT_EQ(run("echo nothing changes\n").status, 0);
    EXPECT_EQ(folder.read("profile/config.bin"), std::string(stored.begin(), stored.end()));

    // A fresh profile gets the five records with their defaults.
    std::filesystem::remove_all(profile_folder());
    // An empty script is enough: starting and ending the session makes the module write its
    // defaults into the new profile.
    EXPECT_EQ(run("").status, 0);
    const std::vector<std::uint8_t> defaults = config_bytes::settings(false, "", false, false, false);
    EXPECT_EQ(folder.read("profile/config.bin"), std::string(defaults.begin(), defaults.end()));
}

TEST_F(session_test, a_module_that_does_not_load_runs_nothing_and_saves_nothing)
{
    const std::string missing = path_to_utf8(folder.path() / "no-such-module.so");
    const outcome result = run("echo never\n", missing);
    EXPECT_EQ(result.out, "");
    // Only the beginning is compared, because the reason after "open:" is worded by the system's
    // loader.
    EXPECT_EQ(result.err.rfind("tunetrail-player: " + missing + ": open: ", 0), 0u) << result.err;
    EXPECT_EQ(result.status, 1);
    // The folder was never there, so the failed load must come out before the session leaves
    // anything in the profile's place.
    EXPECT_FALSE(std::filesystem::exists(profile_folder()));
}

TEST_F(session_test, export_writes_the_playlist_as_extended_m3u)
{
    // Forward slashes, which Windows takes too: a backslash in quotes starts an escape.
    const std::string out = (folder.path() / "night.m3u").generic_string();
    // A playlist name may itself end in brackets: "Night [1]" is looked up as a name, while the
    // bare [1] in the second export is the index of Empty.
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
    // Lengths are rounded to whole seconds, 200.4 to 200 and 59.5 to 60, and a length of 0 is
    // written as -1. The first of several artists is used, and tag names match in any case. With
    // only a title or an artist the dash is left out, and with neither the text after the comma is
    // empty. The line below each entry is the track's ID, which serves as its path.
    EXPECT_EQ(folder.read("night.m3u"),
        "#EXTM3U\n"
        "#EXTINF:200,Someone - One\na\n"
        "#EXTINF:-1,Only the title\nb\n"
        "#EXTINF:60,X\nc\n"
        "#EXTINF:1,\nd\n"
        "#EXTINF:3,\xC3\x9Cn\xC3\xAF - Lower\ne\n"
        "#EXTINF:200,Someone - One\na\n");
    // A playlist without tracks still gives a valid file with the header alone.
    EXPECT_EQ(folder.read("night.m3u.empty"), "#EXTM3U\n");
    EXPECT_FALSE(folder.exists("night.m3u.tmp"));
}

TEST_F(session_test, an_export_that_cannot_be_written_whole_leaves_the_old_file)
{
    // A line break in a tag is only shown as a space; one in a path cannot be written at all.
    std::filesystem::create_directories(profile_folder());
    // Written by hand, because no script line can hold a track ID with a line break. The \n is the
    // file's escape, so the second ID is b, a line break and c.
    folder.write("profile/library.tsv", "a\t1\tTITLE=Two\\nlines\nb\\nc\t1\n");
    folder.write("profile/playlists.tsv", "Good\t-a\nBad\t-a\t-b\\nc\n");
    folder.write("old.m3u", "the old list\n");
    const std::string old_file = (folder.path() / "old.m3u").generic_string();
    const std::string missing = (folder.path() / "no folder" / "x.m3u").generic_string();
    // Bad fails at its second track, when the first could already have been written. The next
    // export fails because its folder is missing, and the third shows that both errors left the
    // session working.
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
    // An export does not create missing folders on its way.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "no folder"));
    EXPECT_EQ(folder.read("old.m3u.good"), "#EXTM3U\n#EXTINF:1,Two lines\na\n");
}

TEST_F(session_test, a_build_without_taglib_and_libgpod_says_so_and_goes_on)
{
    // Skipped when either library is built in, because the test expects both refusals. It would
    // otherwise run a real scan or import on the current folder.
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
