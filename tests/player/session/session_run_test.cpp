// The run loop: the script's syntax, refused lines, the host-side readings, faults, signals and
// failed input and output.
#include "profile_records.h"
#include "session_fixture.h"

#include <csignal>
#include "profile/profile_lock.h"

namespace {

using namespace session_tests;

// Exercises the loop that reads a script line by line, and what it reports when something goes
// wrong. The first tests are tables of scripts with their expected output, error text and exit
// status; a refused line is reported under its number, the lines after it still run, and the
// status becomes 1. The later tests build a session by hand, because they need their own streams
// or a stop callback, and then read the profile folder to see what was saved. Two small stream
// buffers stand in for a full disk and a failing read.
TEST_F(session_cases, script_syntax)
{
    // A '#' opens a comment only at the start of an unquoted word, so two#three and "#four" are
    // printed. A backslash escapes inside quotes only, which leaves C:\dir alone, and an empty
    // pair of quotes is still a word: echo prints it as nothing, then the space before end. When
    // the command word itself is broken, the message shows its raw text in quotes. The byte order
    // mark is a literal of its own because the 'e' and 'c' of echo are hex digits and would be
    // taken into the \xBF escape.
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

// A line is checked whole before it acts. Adding a and an unknown track to P leaves P empty, and a
// delivery with one bad time queues none of its plays, so a script never has to allow for half a
// command. Silence matters as much in these rows: a numbered line absent from the error text was
// accepted.
TEST_F(session_cases, refused_lines_change_nothing)
{
    // Playlist names may repeat: P is made twice, one is renamed to Q beside an existing Q, and
    // show P still finds the other. With three playlists [3] is one past the last index, while []
    // and [-1] are read as names. The clock ends at 2^64 - 1 ticks of 0.0000001 s, or
    // 1844674407370.9551615 s. It starts at 13411699200 s, so the longest wait is the difference,
    // 1831262708170.9551615 s; another start would need another number. The zero-byte script needs
    // its s suffix, or it would end at the first zero.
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
            "10: device: usage: device ID@TIME... | device TAG=VALUE... @TIME | device ipod FOLDER | device list | "
            "device waiting | device forget IPOD\n"
            "11: device: no track \"nosuch\"\n"
            "12: device: expected ID@TIME, got \"a\"\n"
            "13: device: usage: device ID@TIME... | device TAG=VALUE... @TIME | device ipod FOLDER | device list | "
            "device waiting | device forget IPOD\n"
            "14: device: bad play time \"-1\": expected an unsigned 64-bit decimal\n"
            "15: device: usage: device ID@TIME... | device TAG=VALUE... @TIME | device ipod FOLDER | device list | "
            "device waiting | device forget IPOD\n",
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
            "close | window\n"
            "11: prefs: usage: prefs open | toggle 1007|1009|1012|1001 | choose NAME | apply | reset | state | show | "
            "close | window\n"
            "12: prefs: usage: prefs open | toggle 1007|1009|1012|1001 | choose NAME | apply | reset | state | show | "
            "close | window\n"
            "13: prefs: the preferences page is not open; open it with prefs open\n",
            1},
    });
}

// These commands report what the host holds, without playing anything. The first row gives each
// flag its place: the arguments of config_bytes::settings are manage, target, add, remove and
// scrobble, and the false in third place comes back as add_played=false.
TEST_F(session_cases, host_side_readings)
{
    // The playlist name is split after \xA9 in the input and the expected text alike, since the
    // 'c' and 'e' that follow are hex digits and would become part of the escape. The name must
    // come back byte for byte as UTF-8.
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

// A fault is set by one line and met by a later one, so the line that fails is the one that made
// the host call, not the fault line. The fault is spent once met, and repeating the same command
// then works.
TEST_F(session_cases, a_fault_fails_one_host_call_once)
{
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
    // The status is 128 plus the signal number, as shells report a process ended by a signal;
    // where SIGTERM is 15 that is 143.
    EXPECT_EQ(player.run(in), 128 + SIGTERM);
    EXPECT_EQ(out.str(), "stop now\n");
    EXPECT_EQ(err.str(), "tunetrail-player: SIGTERM after line 7; the script stops there\n");
    // The session object still exists here, so the lock has to be released by the end of run() and
    // not by the destructor. The next run() on the same profile depends on that.
    EXPECT_FALSE(std::filesystem::exists(profile_folder() / profile_lock::lock_file));
    // A second session proves the save: a is in Recent, and b, whose line came after the signal,
    // is not.
    const outcome next = run("show Recent\nsettings\n");
    EXPECT_EQ(next.out,
        "0\ta\nmanage_enabled=true\ntarget_playlist=Recent\nadd_played=true\nremove_played=true\nipod_scrobble=true\n");

    // One that came before the session began touches nothing.
    const auto before = snapshot();
    // This stream must stay unread: the callback already reports a signal before the first line,
    // and a playlist named Never would show up in the snapshot.
    std::istringstream unread("playlist new Never\n");
    session early({profile_folder(), module_path()}, out, err);
    // Both sessions write to the same err, so the first one's message is cleared; otherwise the
    // exact comparison below would see both.
    err.str("");
    early.stop_on([] { return SIGTERM; });
    EXPECT_EQ(early.run(unread), 128 + SIGTERM);
    EXPECT_EQ(err.str(), "tunetrail-player: SIGTERM before the session began; nothing was run\n");
    // The whole folder is compared, so even a save that changed no setting would show here if it
    // altered a file's bytes or left a file behind.
    EXPECT_EQ(snapshot(), before);
}

// A stream buffer that takes `room` bytes and then fails every write, as a full disk does.
class failing_output : public std::streambuf {
public:
    explicit failing_output(std::size_t room) : m_room(room) {}
    // Holds the bytes that were accepted, so a test can tell what got out before the failure.
    std::string written;

protected:
    // No put area is ever set, so the stream hands over its bytes here one at a time and the
    // failure falls on an exact byte, with nothing held back in a buffer.
    int_type overflow(int_type c) override
    {
        // An eof argument means that there is no character to store. The answer must then be
        // something other than eof to signal success, and no room is used up.
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        // Returning eof makes the ostream set its bad state, which is how the session can notice.
        // The test comes before the decrement because m_room is unsigned and would wrap from 0 to
        // a huge value.
        if (m_room == 0)
            return traits_type::eof();
        --m_room;
        written += traits_type::to_char_type(c);
        return c;
    }

private:
    // Bytes still accepted. It only goes down, so once it is 0 each later write fails too.
    std::size_t m_room;
};

// A stream buffer that yields `text` and then fails, as a read error does; istream turns the
// throw into its bad state.
class failing_input : public std::streambuf {
public:
    explicit failing_input(std::string text) : m_text(std::move(text))
    {
        // The read area is the string's own storage, so nothing is copied, but m_text must not be
        // changed or moved from afterwards: the three pointers would no longer fit it.
        setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
    }

protected:
    // Called when the text is used up. Returning eof here would look like the normal end of a
    // script; the throw is what makes it a read error.
    int_type underflow() override { throw std::ios_base::failure("read error"); }

private:
    std::string m_text;
};

// Output that cannot be written stops the script, unlike a refused line, after which the script
// goes on. The session still ends in the ordinary way, with its quit and its save.
TEST_F(session_test, an_output_error_ends_the_script_and_the_profile_is_still_saved)
{
    // One case: how many bytes the output takes, and the error text and output that follow from
    // it.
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
        // Each case starts from an empty profile. Without this the second would find track a
        // already there and report an extra error. The configuration is stored after the removal,
        // which would otherwise delete it.
        std::filesystem::remove_all(profile_folder());
        store_config(managing_recent);
        // The tracks between the echoes mark how far the script got: b is added only if the first
        // echo succeeded, and c only if both did.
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
    EXPECT_EQ(err.str(), "tunetrail-player: reading the script failed at line 3; the script stops there\n");
    // What was read before the error is kept: both tracks are in the saved library.
    EXPECT_EQ(profile_records::of(folder.read("profile/library.tsv")), "a\t1\nb\t1\n");
}

// Ties the help text to the commands themselves. The list is taken apart, each command is then run
// with arguments it should not accept, and the usage in its refusal is compared with the one help
// printed.
TEST_F(session_test, help_lists_every_command_once_with_its_usage)
{
    const outcome help = run("help\n");
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.status, 0);
    // One line a command: its usage, which starts with its name, a tab, and what it does.
    std::vector<std::string> names;
    // Filled in step with names, so one index stands for the same command in both.
    std::vector<std::string> usages;
    // Gets one line for each line of help, in the same order, so line n of the script belongs to
    // index n - 1.
    std::string script;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        EXPECT_EQ(line.find('\t', tab + 1), std::string::npos) << line;
        EXPECT_LT(tab + 1, line.size()) << line;
        // The name ends at a space when the usage has arguments and at the tab when it has none.
        names.push_back(line.substr(0, line.find_first_of(" \t")));
        usages.push_back(line.substr(0, tab));
        // Each with words too many, so that none acts.
        script += names.back() + " a b c d e f g h i j k l m n o p q r s t u v w x y z\n";
    }
    // The comparison covers the order too, so a new command must be added here in its alphabetical
    // place.
    EXPECT_EQ(names,
        (std::vector<std::string>{"components", "device", "echo", "export", "fault", "help", "library", "pending",
            "play", "playlist", "playlists", "prefs", "quit", "restart", "set", "settings", "show", "stop", "track",
            "wait"}));
    // Each name is a command the player runs, and a command that shows its usage when refused
    // shows the one help lists.
    const outcome each = run(script);
    std::istringstream refusals(each.err);
    // Records who answered with a usage. It lacks device, echo and track; the entries after quit
    // and restart show that the extra words kept those two from acting and that the script ran on.
    std::vector<std::string> shown_usage;
    for (std::string line; std::getline(refusals, line);) {
        EXPECT_EQ(line.find("unknown command"), std::string::npos) << line;
        const std::size_t number_end = line.find(':');
        const std::size_t usage = line.find(": usage: ");
        if (number_end == std::string::npos || usage == std::string::npos)
            continue;
        // A refusal starts with its script line, counted from 1, so "3: echo" would lead to index
        // 2. The bound is checked before the index is used on either vector.
        const std::size_t index = std::stoul(line.substr(0, number_end)) - 1;
        ASSERT_LT(index, usages.size()) << line;
        // The 9 is the length of ": usage: ", so the comparison takes the rest of the line and
        // must match the help text in full.
        EXPECT_EQ(line.substr(usage + 9), usages[index]) << line;
        shown_usage.push_back(names[index]);
    }
    // The others read the words as their arguments.
    EXPECT_EQ(shown_usage,
        (std::vector<std::string>{"components", "export", "fault", "help", "library", "pending", "play", "playlist",
            "playlists", "prefs", "quit", "restart", "set", "settings", "show", "stop", "wait"}))
        << each.err;
}

} // namespace
