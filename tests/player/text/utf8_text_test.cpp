// Where UTF-8 and UTF-16 text may be cut between two writes or reads, and which bytes are
// shown escaped on a screen that shows characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/quoted_text.h"
#include "text/window_text.h"

namespace {

TEST(complete_utf8_length, holds_back_only_a_sequence_cut_short)
{
    struct row {
        std::string text;
        std::size_t complete;
    };
    const row rows[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\x89", 2}, // É whole
        {"a\xC3", 1}, // É's first byte
        {"a\xE6\x92", 1}, // 播 cut after two of three
        {"\xE6\x92\xAD", 3}, // 播 whole
        {"\xF0\x9F\x98", 0}, // 😀 cut after three of four
        {"\xF0\x9F\x98\x80", 4}, // 😀 whole
        {"a\x80", 2}, // a stray continuation byte is not waited on
        {"a\xC0", 2}, // nor a byte that begins no sequence
        {"a\xFF", 2},
        {"\xC3\x89\xC3", 2},
    };
    for (const row& r : rows)
        EXPECT_EQ(window_text::complete_utf8_length(r.text), r.complete) << testing::PrintToString(r.text);
}

TEST(complete_utf16_length, holds_back_a_high_surrogate_at_the_end)
{
    const std::vector<WCHAR> pair = {0xD83D, 0xDE00};
    EXPECT_EQ(window_text::complete_utf16_length(pair.data(), 2), 2u);
    EXPECT_EQ(window_text::complete_utf16_length(pair.data(), 1), 0u);
    const std::vector<WCHAR> text = {'a', 0xC9, 0xD83D};
    EXPECT_EQ(window_text::complete_utf16_length(text.data(), 3), 2u);
    EXPECT_EQ(window_text::complete_utf16_length(text.data(), 0), 0u);
    EXPECT_EQ(window_text::narrow(pair.data(), 2), "\xF0\x9F\x98\x80");
}

TEST(escape_invalid_utf8, escapes_only_bytes_that_are_not_text)
{
    struct row {
        std::string text;
        std::string shown;
        bool valid;
    };
    const row rows[] = {
        {"plain\ttext\n", "plain\ttext\n", true},
        {"\xC3\x89"
         "coute \xE6\x92\xAD",
            "\xC3\x89"
            "coute \xE6\x92\xAD",
            true},
        {"\x90"
         "cout\x82s",
            "\\x90cout\\x82s", false}, // code page 850
        {"\xE6\x92", "\\xE6\\x92", false}, // cut short
        {"\xC0\x80", "\\xC0\\x80", false}, // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80", false}, // a surrogate
        {"\xE6\x92z", "\\xE6\\x92z", false}, // a broken sequence hides no following byte
    };
    for (const row& r : rows) {
        EXPECT_EQ(escape_invalid_utf8(r.text), r.shown) << testing::PrintToString(r.text);
        EXPECT_EQ(is_valid_utf8(r.text), r.valid) << testing::PrintToString(r.text);
    }
}

} // namespace
