// The quoting of outside bytes in messages: which bytes pass as UTF-8 text and which are escaped.
#include "text/quoted_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct quote_case {
    const char* what;
    std::string text;
    std::string quoted;
};

TEST(quote_text, passes_whole_utf8_characters_and_escapes_every_other_byte)
{
    const quote_case cases[] = {
        // A character at the very end is read with nothing after it.
        {"ends in a two-byte character", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"ends in a three-byte character", "5 \xE2\x82\xAC", "\"5 \xE2\x82\xAC\""},
        {"ends in a four-byte character", "note \xF0\x9F\x8E\xB5", "\"note \xF0\x9F\x8E\xB5\""},
        {"the last character cut short by one byte", "caf\xC3", "\"caf\\xC3\""},
        {"the last character cut short by two bytes", "\xF0\x9F", "\"\\xF0\\x9F\""},
        // U+D800 and U+DFFF, the ends of the surrogates, are not characters of UTF-8.
        {"an encoded high surrogate", "a\xED\xA0\x80z", "\"a\\xED\\xA0\\x80z\""},
        {"an encoded low surrogate", "\xED\xBF\xBF", "\"\\xED\\xBF\\xBF\""},
        {"a surrogate pair encoded as two characters", "\xED\xA0\xBD\xED\xB8\x80",
            "\"\\xED\\xA0\\xBD\\xED\\xB8\\x80\""},
        {"the characters beside the surrogates", "\xED\x9F\xBF\xEE\x80\x80", "\"\xED\x9F\xBF\xEE\x80\x80\""},
        {"an overlong slash", "\xC0\xAF", "\"\\xC0\\xAF\""},
        {"an overlong three-byte form", "\xE0\x80\xAF", "\"\\xE0\\x80\\xAF\""},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\"\\xF4\\x90\\x80\\x80\""},
        {"U+10FFFF itself", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
        {"a continuation byte alone", "\x80", "\"\\x80\""},
        {"a control byte, a quote and a backslash", "\x1B\"\\", "\"\\x1B\\\"\\\\\""},
    };
    for (const quote_case& c : cases)
        EXPECT_EQ(quote_text(c.text), c.quoted) << c.what;
}

TEST(quote_text, a_character_across_the_cut_is_kept_whole)
{
    const std::string a39(39, 'a');
    // The 40th byte begins a character: it is kept whole, and the text still ends there.
    EXPECT_EQ(quote_text(a39 + "\xC3\xA9"), "\"" + a39 + "\xC3\xA9\"");
    EXPECT_EQ(quote_text(a39 + "\xC3\xA9!"), "\"" + a39 + "\xC3\xA9\"...");
}

TEST(printable_text, keeps_quotes_and_reads_utf8_as_quote_text_does)
{
    const quote_case cases[] = {
        {"ends in a two-byte character", "/music/caf\xC3\xA9", "/music/caf\xC3\xA9"},
        {"an encoded surrogate", "/m/\xED\xA0\x80", "/m/\\xED\\xA0\\x80"},
        {"quotes and backslashes as they are", "say \"a\\b\"", "say \"a\\b\""},
    };
    for (const quote_case& c : cases)
        EXPECT_EQ(printable_text(c.text), c.quoted) << c.what;
}

} // namespace
