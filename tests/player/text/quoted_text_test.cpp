// The quoting of outside bytes in messages: which bytes pass as UTF-8 text and which are
// escaped, and where a message is cut.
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

TEST(quote_text, a_character_at_the_cut_is_kept_whole_or_left_out_whole)
{
    const std::string a38(38, 'a');
    // 38 bytes and a two-byte character fill the 40 printed bytes exactly.
    EXPECT_EQ(quote_text(a38 + "\xC3\xA9"), "\"" + a38 + "\xC3\xA9\"");
    EXPECT_EQ(quote_text(a38 + "\xC3\xA9!"), "\"" + a38 + "\xC3\xA9\"...");
    // One byte more and the character no longer fits: it goes whole, never split.
    EXPECT_EQ(quote_text("a" + a38 + "\xC3\xA9"), "\"a" + a38 + "\"...");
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

TEST(quoted_text, a_long_message_loses_its_middle_counted_by_what_it_prints)
{
    struct row {
        const char* what;
        std::string input;
        std::string expected;
    };
    const auto escapes = [](int count) {
        std::string shown;
        for (int i = 0; i < count; ++i)
            shown += "\\x1B";
        return shown;
    };
    const row rows[] = {
        {"plain bytes: the first and the last 500", std::string(700, 'a') + std::string(800, 'z'),
            std::string(500, 'a') + "..." + std::string(500, 'z')},
        {"escape bytes", std::string(1500, '\x1B'), escapes(125) + "..." + escapes(125)},
        // An escape or a character at either end of the cut is left out whole, never split; what the
        // beginning leaves unused, the end may print.
        {"an escape at the cut", std::string(499, 'x') + "\x01" + std::string(500, 'y') + "\x02",
            std::string(499, 'x') + "..." + std::string(497, 'y') + "\\x02"},
        {"a character at the cut", std::string(499, 'x') + "\xC3\xA9" + std::string(502, 'y'),
            std::string(499, 'x') + "..." + std::string(501, 'y')},
        {"exactly the limit stays whole", std::string(1000, 'x'), std::string(1000, 'x')},
        {"short",
            "a\x01"
            "b",
            "a\\x01b"},
    };
    for (const row& r : rows)
        EXPECT_EQ(printable_text(r.input), r.expected) << r.what;
    // A quoted value is cut at its end instead: twenty quotes, each printed as two bytes, fill
    // the forty.
    std::string quotes = "\"";
    for (int i = 0; i < 20; ++i)
        quotes += "\\\"";
    quotes += "\"...";
    EXPECT_EQ(quote_text(std::string(100, '"')), quotes);
}

TEST(quoted_text, a_long_path_loses_its_middle_and_keeps_its_last_names_and_the_reason)
{
    const std::string reason = "create: No such file or directory";
    const std::string name = "/the file.m3u";
    for (const std::string& folder : {std::string(5000, 'x'), std::string(5000, '\x1B'), std::string("/a\x07")}) {
        const std::string path = folder + name;
        const std::string message = path_message(path, reason);
        EXPECT_TRUE(message.ends_with(name + ": " + reason)) << message;
        EXPECT_LE(message.size(), longest_path_shown + 3 + 2 + reason.size());
        for (const char c : message)
            EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20) << message;
        const path_error error(path, reason);
        EXPECT_EQ(error.what(), message);
        EXPECT_EQ(printable_message(error), message);
        EXPECT_EQ(error.path(), path);
        EXPECT_EQ(error.reason(), reason);
    }
    EXPECT_EQ(path_message("/a\x07/b", reason), "/a\\x07/b: " + reason);
    // A message that is not a path_error, with the path inside it (a library's own message):
    // the reason at its end stays all the same.
    const std::runtime_error plain(std::string(3000, 'p') + ": not a folder");
    EXPECT_TRUE(printable_message(plain).ends_with("ppp: not a folder")) << printable_message(plain);
}

} // namespace
