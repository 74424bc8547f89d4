// The iPod reader's answer as the player parses it: what the reader writes reads back, and every
// damage of it is refused with what is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "media/ipod_answer.h"

namespace {

// A literal with its zero bytes.
template <std::size_t size> std::string bytes(const char (&text)[size])
{
    // The length is passed because a plain C string would stop at the first zero byte; `size - 1`
    // drops only the terminator the compiler adds.
    return std::string(text, size - 1);
}

// A complete answer that the other tests compare against, cut or alter. The first add to an empty
// string also writes the header, so nothing here adds it by hand.
std::string good_answer()
{
    std::string answer;
    ipod_answer::add_text(answer, ipod_answer::kind_log, "a warning");
    ipod_answer::add_text(answer, ipod_answer::kind_identity, "serial 8K");
    ipod_answer::add_text(answer, ipod_answer::kind_name, "Anna's iPod");
    ipod_answer::add_play_counts(answer, 2);
    ipod_answer::add_track(
        answer, ipod_reader::ipod_track{7, 3, 1, 99, 0x20}, {{"TITLE", {"Dusk"}}, {"DISCNUMBER", {"1"}}});
    ipod_answer::add_track(answer, ipod_reader::ipod_track{8, 0, 0, 0, 0}, {});
    // Must equal the number of tracks added above, since the parser compares the two and refuses a
    // difference.
    ipod_answer::add_end(answer, 2);
    return answer;
}

TEST(ipod_answer, what_the_reader_writes_reads_back)
{
    std::string fault;
    const auto read = ipod_answer::parse(good_answer(), fault);
    // Stops the test here on a refusal, as everything below dereferences `read`.
    ASSERT_TRUE(read) << fault;
    EXPECT_FALSE(read->failure);
    EXPECT_EQ(read->plays.identity, "serial 8K");
    EXPECT_EQ(read->plays.name, "Anna's iPod");
    EXPECT_EQ(read->plays.log, std::vector<std::string>{"a warning"});
    EXPECT_EQ(read->plays.play_counts_entries, 2U);
    ASSERT_EQ(read->plays.tracks.size(), 2U);
    const auto& dusk = read->plays.tracks[0];
    EXPECT_EQ(dusk.dbid, 7U);
    EXPECT_EQ(dusk.play_count, 3U);
    EXPECT_EQ(dusk.recent_plays, 1U);
    EXPECT_EQ(dusk.last_played, 99U);
    EXPECT_EQ(dusk.media_type, 0x20U);
    // The comparison is of a list, so the order of the tags counts as well as their values.
    EXPECT_EQ(
        read->plays.tags_of(dusk).list(), (std::vector<player_track::tag>{{"TITLE", {"Dusk"}}, {"DISCNUMBER", {"1"}}}));
    EXPECT_TRUE(read->plays.tags_of(read->plays.tracks[1]).empty());
}

TEST(ipod_answer, a_damaged_answer_is_refused_with_what_is_wrong)
{
    const std::string good = good_answer();
    const std::string header(ipod_answer::magic);
    std::string end;
    ipod_answer::add_end(end, 0);
    // Without the header, this is the bare end record for zero tracks: 13 bytes, made of a kind
    // letter, a four-byte length and an eight-byte count. It can then close any answer built by
    // hand below.
    const std::string end_record = end.substr(header.size());
    // A track record with these tag bytes.
    const auto track_with = [&](const std::string& tags) {
        // 28 zero bytes stand for the track's five numbers, which come before the tags.
        std::string payload(8 + 4 + 4 + 8 + 4, '\0');
        payload += tags;
        // Lengths are stored low byte first. Only the lowest is filled in here, so `tags` must
        // keep the payload under 256 bytes; six bytes of tags give 28 + 6 = 34.
        return std::string(1, 'T') + char(payload.size()) + std::string(3, '\0') + payload;
    };
    const auto log_line = [](const std::string& text) {
        // Two length bytes are filled in, as the longest lines may not fit in one: a text of 300
        // bytes gives 0x2C, then 0x01. Texts must stay under 65536 bytes.
        return std::string(1, 'W') + char(text.size() & 0xFF) + char(text.size() >> 8) + std::string(2, '\0') + text;
    };
    const auto many_logs = [&](std::size_t count) {
        std::string lines;
        for (std::size_t n = 0; n < count; ++n)
            lines += log_line("warning");
        return lines;
    };
    // An eight-byte number with just its low byte set, so `count` stays small.
    const auto left_out = [](char count) { return std::string("M\x08\0\0\0", 5) + count + std::string(7, '\0'); };
    struct row {
        const char* what;
        std::string answer;
        std::string fault;
    };
    // Faults are matched word for word. The rows with a bad track or log line have no identity
    // either, yet expect the record's own fault: records are judged as they are read, and a
    // missing identity only at the end. The last row claims 0x7FFFFFFF bytes and holds none, so
    // its length must be refused before the lack of data is.
    const row rows[] = {
        {"nothing", "", "no answer"},
        {"no header", "hello", "not the reader's answer (no header)"},
        {"cut short", good.substr(0, good.size() - 3), "a record longer than the answer"},
        {"no end", good.substr(0, good.size() - 13), "cut short: no end record"},
        {"bytes after the end", good + "x", "bytes after the end record"},
        {"an end counting other tracks", header + bytes("I\x01\0\0\0a") + bytes("E\x08\0\0\0\x05\0\0\0\0\0\0\0"),
            "the end record counts 5 tracks, the answer has 0"},
        {"no identity", header + end_record, "no identity of the iPod"},
        {"two identities", header + bytes("I\x01\0\0\0aI\x01\0\0\0b") + end_record, "two identities"},
        {"a kind of no record", header + bytes("Q\0\0\0\0") + end_record, "a record of no known kind (81)"},
        {"a tag of no field", header + track_with(std::string("\x01\x0C\0\0\0\0", 6)) + end_record,
            "a tag of no known field (12)"},
        {"tags out of order", header + track_with(std::string("\x02\x01\x01\0\0\0a\x00\x01\0\0\0b", 14)) + end_record,
            "a track's tags out of order"},
        {"a track cut short", header + bytes("T\x03\0\0\0abc") + end_record, "a track record cut short"},
        {"a failure after the identity", header + bytes("I\x01\0\0\0aX\x01\0\0\0x") + end_record,
            "a damaged failure record"},
        {"a log line too long", header + log_line(std::string(ipod_answer::longest_log_line + 1, 'x')) + end_record,
            "a log line longer than any the reader writes"},
        {"a log line past the most", header + many_logs(ipod_answer::most_log_lines + 1) + end_record,
            "more log lines than the reader writes"},
        {"a count of left-out lines before the most", header + many_logs(3) + left_out(2) + end_record,
            "a damaged count of log lines left out"},
        {"a log line after the count",
            header + many_logs(ipod_answer::most_log_lines) + left_out(2) + log_line("more") + end_record,
            "more log lines than the reader writes"},
        {"a record longer than any", header + bytes("T\xff\xff\xff\x7f"), "a record longer than any the reader writes"},
    };
    for (const row& r : rows) {
        // Fresh for each row, so that a text left by the row before cannot pass for this one's.
        std::string fault;
        EXPECT_FALSE(ipod_answer::parse(r.answer, fault)) << r.what;
        EXPECT_EQ(fault, r.fault) << r.what;
    }
}

TEST(ipod_answer, an_answer_read_as_it_comes_reads_as_one_read_whole_and_a_damage_is_seen_on_arrival)
{
    // The name a record longer than one read of the pipe takes.
    std::string answer = good_answer();
    // The length byte, 11 for "Anna's iPod", is part of the search so that a lone N elsewhere does
    // not match.
    const std::size_t name = answer.find("N\x0b");
    // Replaces the whole record: five bytes of kind and length, and 11 of text. The new length is
    // spelled out as 0x00100000, low byte first, and has to be changed along with `longest_text`.
    answer.replace(name, 5 + 11,
        std::string(1, 'N') + std::string("\x00\x00\x10\x00", 4) + std::string(ipod_answer::longest_text, 'n'));
    std::string fault;
    const auto whole = ipod_answer::parse(answer, fault);
    ASSERT_TRUE(whole) << fault;
    ipod_answer::answer_parser parser;
    // A byte at a time, then the rest in one.
    std::string_view rest = answer;
    // Leaves 0x100000 bytes, the size of the name's text alone. The single bytes thus cover the
    // header, the records before the name and the name's own kind and length, and the switch to
    // large pieces falls inside its text.
    for (; rest.size() > 0x100000; rest.remove_prefix(1)) {
        parser.room()[0] = rest[0];
        ASSERT_TRUE(parser.take(1)) << parser.fault();
    }
    while (!rest.empty()) {
        // The room may be smaller than what is left, so it is asked for again before each piece,
        // and `take` is told how much of it was filled.
        const std::span<char> room = parser.room();
        const std::size_t count = std::min(room.size(), rest.size());
        std::copy_n(rest.data(), count, room.data());
        ASSERT_TRUE(parser.take(count)) << parser.fault();
        rest.remove_prefix(count);
    }
    EXPECT_TRUE(parser.ended());
    const auto streamed = parser.finish();
    ASSERT_TRUE(streamed) << parser.fault();
    EXPECT_EQ(streamed->plays.name, whole->plays.name);
    EXPECT_EQ(streamed->plays.name.size(), ipod_answer::longest_text);
    EXPECT_EQ(streamed->plays.tracks.size(), 2U);
    EXPECT_EQ(streamed->plays.log, whole->plays.log);

    // A header of another program is refused at its first byte.
    ipod_answer::answer_parser other;
    other.room()[0] = 'x';
    EXPECT_FALSE(other.take(1));
    EXPECT_EQ(other.fault(), "not the reader's answer (no header)");
}

TEST(ipod_answer, a_play_counts_file_is_checked_before_libgpod_reads_it)
{
    std::string header = "mhdp";
    // Three numbers of four bytes, low byte first: a header of 0x60 bytes, entries of 0x10 bytes,
    // and two of them.
    header += std::string("\x60\0\0\0\x10\0\0\0\x02\0\0\0", 12);
    header.resize(0x60, '\0');
    // Two entries of 16 bytes need exactly the 32 bytes that follow the header; the result is the
    // number of entries. One byte less is refused below.
    EXPECT_EQ(ipod_answer::check_play_counts(header + std::string(32, '\0'), "PC"), 2U);
    EXPECT_THROW(ipod_answer::check_play_counts(header + std::string(31, '\0'), "PC"), std::runtime_error);
    // The size is right here, so only the changed fourth letter can cause the throw.
    EXPECT_THROW(
        ipod_answer::check_play_counts("mhdx" + header.substr(4) + std::string(32, '\0'), "PC"), std::runtime_error);
}

} // namespace
