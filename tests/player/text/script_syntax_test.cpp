// How a session script's lines split into tokens, and how its numbers read.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text/script_syntax.h"

namespace {

using script_syntax::parse_seconds;
using script_syntax::parse_unsigned;
using script_syntax::split_line;

// Every row must split with no error. A # opens a comment just where a token would begin, so a#b
// stays one token. Quotes do not end a token: "a""b"c gives the single token abc, and "" on its
// own still gives an empty token instead of vanishing.
TEST(split_line, splits_quotes_and_comments)
{
    struct row {
        std::string line;
        std::vector<std::string> tokens;
    };
    const row rows[] = {
        {"", {}},
        {"   \t ", {}},
        {"play a", {"play", "a"}},
        {"  play\t\ta  ", {"play", "a"}},
        {"# a whole-line comment", {}},
        {"   # indented comment", {}},
        {"echo x # trailing comment", {"echo", "x"}},
        {"echo x\t# after a tab", {"echo", "x"}},
        {"echo a#b", {"echo", "a#b"}},
        {"echo \"#not a comment\"", {"echo", "#not a comment"}},
        {"playlist new \"Recent plays\"", {"playlist", "new", "Recent plays"}},
        {"echo \"\"", {"echo", ""}},
        {"echo \"say \\\"hi\\\"\"", {"echo", "say \"hi\""}},
        {"echo \"back\\\\slash\"", {"echo", "back\\slash"}},
        // A backslash outside quotes is an ordinary character (Windows paths, for one).
        {"echo C:\\music\\a.flac", {"echo", "C:\\music\\a.flac"}},
        {"track a TITLE=\"Two words\" length=1", {"track", "a", "TITLE=Two words", "length=1"}},
        {"echo \"a\"\"b\"c", {"echo", "abc"}},
        {"echo \"tab\there\"", {"echo", "tab\there"}},
    };
    for (const row& r : rows) {
        const auto result = split_line(r.line);
        // An empty error is the sign of success, so it is compared before the tokens: a refused
        // line also carries tokens, the ones read before the break.
        EXPECT_EQ(result.error, "") << r.line;
        EXPECT_EQ(result.tokens, r.tokens) << r.line;
    }
}

// A refused line keeps its finished tokens and drops the one being read. In echo ok a\0b the a was
// already under way, so echo and ok are left.
TEST(split_line, reports_broken_quotes)
{
    struct row {
        std::string line;
        std::string error;
        std::vector<std::string> before;
    };
    // Rows with a zero byte give their length, since a string built from the bare literal would
    // end at that byte and test a different line. A zero byte is refused even inside a comment,
    // where other text is skipped. The unknown-escape message doubles the backslash it shows.
    const row rows[] = {
        {"echo \"open", "unterminated quote", {"echo"}},
        {"\"open", "unterminated quote", {}},
        {"echo ok \"ends in a backslash\\", "unterminated quote", {"echo", "ok"}},
        {"echo \"bad \\q escape\"", "unknown escape \"\\\\q\" in quotes", {"echo"}},
        {"echo \"no \\n either\"", "unknown escape \"\\\\n\" in quotes", {"echo"}},
        {std::string("echo ok a\0b", 11), "a zero byte in the line", {"echo", "ok"}},
        {std::string("echo \"a\0\"", 9), "a zero byte in the line", {"echo"}},
        {std::string("echo # \0", 8), "a zero byte in the line", {"echo"}},
        {std::string("\0", 1), "a zero byte in the line", {}},
    };
    for (const row& r : rows) {
        const auto result = split_line(r.line);
        EXPECT_EQ(result.error, r.error) << r.line;
        EXPECT_EQ(result.tokens, r.before) << r.line;
    }
}

// A tick is a ten-millionth of a second, so seven decimals are exact and an eighth is refused, not
// rounded. The largest count has twenty digits, more than a double can hold, so a reading that
// went through floating point would fail that row.
TEST(parse_seconds, reads_decimal_seconds_as_exact_ticks)
{
    struct row {
        const char* text;
        // Empty for a malformed number and for one too large alike; the test of read_seconds tells
        // the two apart.
        std::optional<std::uint64_t> ticks;
    };
    const row rows[] = {
        {"0", 0},
        {"1", 10'000'000},
        {"0.5", 5'000'000},
        {"170", 1'700'000'000},
        {"194", 1'940'000'000},
        {"194.0000001", 1'940'000'001},
        {"243.6", 2'436'000'000},
        {"0.0000001", 1},
        {"007.50", 75'000'000},
        // The largest count of ticks there is, and one tick beyond it.
        {"1844674407370.9551615", 18'446'744'073'709'551'615ull},
        {"1844674407370.9551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"1.", std::nullopt},
        {".5", std::nullopt},
        {"0.12345678", std::nullopt},
        {"1e3", std::nullopt},
        {"1E3", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1,5", std::nullopt},
        {"0x10", std::nullopt},
        {"1.2.3", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
    };
    for (const row& r : rows)
        EXPECT_EQ(parse_seconds(r.text), r.ticks) << '"' << r.text << '"';
}

// Malformed wins over too large: twenty nines followed by x is malformed, so the reader has to
// look at the rest of the text even after the value has overflowed.
TEST(read_seconds, tells_a_malformed_number_from_one_too_large)
{
    using script_syntax::number_fault;
    struct row {
        const char* text;
        number_fault fault;
    };
    // 1844674407371 fits in 64 bits as seconds but not as ticks: times 10'000'000 it is
    // 18'446'744'073'710'000'000, past the limit of 18'446'744'073'709'551'615. The scaling needs
    // its own overflow check, apart from that of the digits.
    const row rows[] = {
        {"1844674407370.9551615", number_fault::none},
        {"1844674407370.9551616", number_fault::too_large},
        {"1844674407371", number_fault::too_large},
        {"99999999999999999999", number_fault::too_large},
        {"99999999999999999999.5", number_fault::too_large},
        {"99999999999999999999x", number_fault::malformed},
        {"99999999999999999999.", number_fault::malformed},
        {"99999999999999999999.12345678", number_fault::malformed},
        {"", number_fault::malformed},
        {"1e3", number_fault::malformed},
    };
    for (const row& r : rows)
        EXPECT_EQ(script_syntax::read_seconds(r.text).fault, r.fault) << '"' << r.text << '"';
}

// The whole text must be digits. 12a is refused, not read as 12, -0 is refused although its value
// would fit, and one past the largest value is refused instead of wrapping to 0.
TEST(parse_unsigned, reads_digits_only)
{
    struct row {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    const row rows[] = {
        {"0", 0},
        {"10", 10},
        {"18446744073709551615", 18'446'744'073'709'551'615ull},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"-0", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x1", std::nullopt},
        {"1.0", std::nullopt},
        {"12a", std::nullopt},
    };
    for (const row& r : rows)
        EXPECT_EQ(parse_unsigned(r.text), r.value) << '"' << r.text << '"';
}

// Lengths are compared with no tolerance, so each must be the double nearest to its text. For
// 243.6, dividing 2'436'000'000 ticks by 10'000'000 rounds once and gets there; multiplying by
// 0.0000001, itself already rounded, could land on a neighbouring double.
TEST(parse_length, takes_the_seconds_grammar_and_rounds_once)
{
    struct row {
        const char* text;
        std::optional<double> length;
    };
    const row rows[] = {
        {"200", 200.0},
        {"243.6", 243.6},
        {"0.1", 0.1},
        {"194.0000001", 194.0000001},
        {"1e3", std::nullopt},
        {"-1", std::nullopt},
        {"1.", std::nullopt},
        {"0.12345678", std::nullopt},
    };
    for (const row& r : rows)
        EXPECT_EQ(script_syntax::parse_length(r.text), r.length) << '"' << r.text << '"';
}

TEST(format_length, reads_back_to_the_same_length)
{
    // Each text is already in its shortest plain form, because a double cannot remember spare
    // zeros: 007.50 could not come back as written. The smallest and the largest would fail if
    // they were printed with an exponent, which parse_length refuses.
    for (const char* text : {"0", "200", "243.6", "0.1", "194.0000001", "3599.9999999", "0.0000001", "1000000"}) {
        const std::optional<double> length = script_syntax::parse_length(text);
        // ASSERT, not EXPECT: the length is dereferenced next, so the test has to stop here if
        // there is none.
        ASSERT_TRUE(length.has_value()) << text;
        const std::string formatted = script_syntax::format_length(*length);
        EXPECT_EQ(formatted, text);
        EXPECT_EQ(script_syntax::parse_length(formatted), length) << formatted;
    }
}

} // namespace
