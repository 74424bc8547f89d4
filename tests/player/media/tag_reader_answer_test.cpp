// What the player and its tag readers say to each other: every request and answer reads back
// whole whatever the pieces it arrives in, and an answer out of its form is refused with what is
// wrong, never taken for a track.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "media/tag_reader_answer.h"

namespace {

using tag_reader_answer::magic;

media_scan::read_outcome track(std::vector<player_track::tag> tags, double length)
{
    media_scan::read_outcome outcome;
    outcome.file = media_scan::scanned_file{std::move(tags), length};
    return outcome;
}

media_scan::read_outcome refused(std::string reason, bool not_audio)
{
    media_scan::read_outcome outcome;
    outcome.reason = std::move(reason);
    outcome.not_audio = not_audio;
    return outcome;
}

bool same(const media_scan::read_outcome& a, const media_scan::read_outcome& b)
{
    return a.reason == b.reason && a.not_audio == b.not_audio && a.file.has_value() == b.file.has_value()
        && (!a.file || (a.file->tags == b.file->tags && a.file->length == b.file->length));
}

TEST(tag_reader_answer, requests_and_answers_read_back_whole_from_any_pieces)
{
    std::string requests;
    tag_reader_answer::add_file(requests, "/music/a\nb \xC3\xA9.flac", 1234567890123);
    tag_reader_answer::add_file(requests, "/music/c.mp3", 0);
    std::string_view rest = requests;
    std::string fault;
    const auto first = tag_reader_answer::take_file(rest, fault);
    const auto second = tag_reader_answer::take_file(rest, fault);
    ASSERT_TRUE(first && second) << fault;
    EXPECT_EQ(first->path, "/music/a\nb \xC3\xA9.flac");
    EXPECT_EQ(first->size, 1234567890123U);
    EXPECT_EQ(second->path, "/music/c.mp3");
    EXPECT_TRUE(rest.empty());

    const std::vector<media_scan::read_outcome> outcomes = {
        track({{"TITLE", {"Dusk", "Abend"}}, {"=odd=name", {""}}, {"ARTIST", {"\xC3\x89mile"}}}, 61.234),
        track({}, 0.0),
        refused("not audio: no sample rate", true),
        refused("Permission denied", false),
    };
    std::string answer(magic);
    for (const auto& outcome : outcomes)
        tag_reader_answer::add_outcome(answer, outcome);
    // Fed a byte at a time, as a pipe may hand it over: nothing before each whole answer.
    std::string arrived;
    std::size_t offset = 0;
    bool magic_seen = false;
    std::vector<media_scan::read_outcome> read;
    for (const char byte : answer) {
        arrived.push_back(byte);
        while (auto outcome = tag_reader_answer::take_outcome(arrived, offset, magic_seen, fault))
            read.push_back(std::move(*outcome));
        ASSERT_EQ(fault, "");
    }
    ASSERT_EQ(read.size(), outcomes.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        EXPECT_TRUE(same(read[i], outcomes[i])) << i;
    EXPECT_EQ(offset, answer.size());
}

// A literal with its zero bytes.
template <std::size_t size> std::string bytes(const char (&text)[size])
{
    return std::string(text, size - 1);
}

TEST(tag_reader_answer, an_answer_out_of_its_form_is_refused_with_what_is_wrong)
{
    struct row {
        const char* what;
        std::string answer;
        std::string fault;
    };
    const row rows[] = {
        {"another program's output", "Segmentation fault\n", "no tunetrail-tag-reader 1 line first"},
        {"a record of no known kind", std::string(magic) + bytes("Z\0\0\0\0"), "a record of unknown kind 90"},
        {"a length past any file's tags", std::string(magic) + bytes("T\xFF\xFF\xFF\x7F"),
            "a record of 2147483647 bytes"},
        {"a refusal without its reason", std::string(magic) + bytes("U\0\0\0\0"), "a file refused without a reason"},
        // A length of 0.0, one field, whose name's length runs past the record.
        {"a field past its record", std::string(magic) + bytes("T\x10\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0\x09\0\0\0"),
            "a track record out of its form"},
        // A length of -1.0 seconds and no field.
        {"a negative length", std::string(magic) + bytes("T\x0C\0\0\0\0\0\0\0\0\0\xF0\xBF\0\0\0\0"),
            "a track record out of its form"},
    };
    for (const row& r : rows) {
        std::string answer = r.answer;
        std::size_t offset = 0;
        bool magic_seen = false;
        std::string fault;
        EXPECT_FALSE(tag_reader_answer::take_outcome(answer, offset, magic_seen, fault)) << r.what;
        EXPECT_EQ(fault, r.fault) << r.what;
    }
}

} // namespace
