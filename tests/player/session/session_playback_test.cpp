// Playback on the simulated clock and device deliveries, as they reach the target playlist.
#include "session_fixture.h"

namespace {

using namespace session_tests;

// Drives playback scripts through the player and compares what reaches the target playlist. Each
// row of a table holds a title, the stored configuration (std::nullopt for a fresh profile), the
// script, and the expected output, error text and exit status. A script starts a track, moves the
// clock with wait and starts another, and that change settles whether the first track counted.
// Plays delivered by a device wait in a queue until a track counts, and are then written ahead of
// it.
TEST_F(session_cases, playback_reaches_the_target_playlist)
{
    // A track counts when its time played exceeds a bound and not when it merely reaches it: a
    // lasts 200 s, so 160 s leaves it out and 161 s takes it in, and the 243.6 s track needs one
    // tick more than 194 s. An end of the track overrides this, so stop end counts b after 1 s.
    // With removal on, a b a d1 becomes b d1 a: both old copies go. In the tag row only the play
    // at 8 matches, because 03, a lower-case d1 and an absent DISCNUMBER each spoil a match.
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

// An ID may itself hold '=' or '@', so the time is what follows the last '@' of a word: k=1@20
// plays the track k=1, and @m@10 plays the track @m. The words are read as tags when the last one
// is '@' directly followed by the time, as in "TITLE=D1 ... @30".
TEST_F(session_cases, a_device_play_names_its_form_by_the_trailing_time)
{
    // The three queued plays are written by their device times 10, 20 and 30, not in the order
    // delivered, and a follows them. Among the refusals, a bare '@' still selects the tag form and
    // fails on its empty time, "@5" has no tags to go with it and gets the usage, and "k=1@x" is
    // reported for its unknown track before its time is looked at.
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
            "7: device: usage: device ID@TIME... | device TAG=VALUE... @TIME | device ipod FOLDER | device list | "
            "device waiting | device forget IPOD\n"
            "8: device: no track \"k=1\"\n",
            1},
        // In every build, the Windows one too: a profile that knows no iPod lists none.
        {"no iPods known", std::nullopt, "device list\ndevice forget \"My iPod\"\ndevice list extra\n", "",
            "2: device: no iPod \"My iPod\" is known (device list shows those that are)\n"
            "3: device: usage: device list\n",
            1},
    });
}

} // namespace
