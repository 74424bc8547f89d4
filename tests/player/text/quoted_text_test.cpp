// Messages cut by what they print: a byte that prints as \xNN counts four, and a path's reason
// is never the part cut.
#include "text/quoted_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(quoted_text, a_message_is_cut_by_what_it_prints)
{
    struct row {
        const char* what;
        std::string input;
        std::string expected;
    };
    const row rows[] = {
        {"plain bytes", std::string(1500, 'x'), std::string(1000, 'x') + "..."},
        {"escape bytes", std::string(1500, '\x1B'),
            [] {
                std::string shown;
                for (int i = 0; i < 250; ++i)
                    shown += "\\x1B";
                return shown + "...";
            }()},
        // An escape that would pass the limit is left out whole, never split.
        {"an escape at the limit", std::string(998, 'x') + "\x01" + "y", std::string(998, 'x') + "..."},
        {"short",
            "a\x01"
            "b",
            "a\\x01b"},
    };
    for (const row& r : rows)
        EXPECT_EQ(printable_text(r.input), r.expected) << r.what;
    // Twenty quotes, each printed as two bytes, fill the forty.
    std::string quotes = "\"";
    for (int i = 0; i < 20; ++i)
        quotes += "\\\"";
    quotes += "\"...";
    EXPECT_EQ(quote_text(std::string(100, '"')), quotes);
}

TEST(quoted_text, a_long_path_is_cut_and_its_reason_still_shown)
{
    const std::string reason = "create: No such file or directory";
    for (const std::string& path : {std::string(5000, 'x'), std::string(5000, '\x1B'), std::string("/a\x07/b")}) {
        const std::string message = path_message(path, reason);
        EXPECT_TRUE(message.ends_with(": " + reason)) << message;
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
}

} // namespace
