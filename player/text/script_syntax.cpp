/*
 * Splits a script line into tokens and converts numbers between text and values. One grammar for
 * times, digits with an optional point and one to seven more digits, lives in read_seconds;
 * parse_seconds and parse_length both go through it. Bad input is reported in the returned value,
 * as an error text, a fault or an empty optional. quote() writes a token so that split_line reads
 * the same one back, provided it holds no zero byte.
 */
#include "text/script_syntax.h"
#include "text/quoted_text.h"

#include <charconv>
#include <limits>

namespace script_syntax {

namespace {

constexpr std::uint64_t ticks_per_second = 10'000'000;
// Seven digits are exactly one tick of the constant above, so the two must change together.
constexpr std::size_t fraction_digits = 7;
constexpr const char* zero_byte = "a zero byte in the line";

bool is_blank(char c) noexcept
{
    return c == ' ' || c == '\t';
}

bool is_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

} // namespace

// Tokens completed before an error stay in the result, so the error has to be looked at first. A #
// opens a comment only where a token would begin: a#b is one token.
split_line_result split_line(std::string_view line)
{
    split_line_result result;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (true) {
        while (i < n && is_blank(line[i]))
            ++i;
        if (i == n)
            return result;
        if (line[i] == '#') {
            // Not even a comment may hide one: an editor or a pipe would show the line cut short.
            if (line.find('\0', i) != std::string_view::npos)
                result.error = zero_byte;
            return result;
        }
        std::string token;
        // Quotes may open and close within a token: a"b c"d gives ab cd, and a bare "" gives an
        // empty token. Outside quotes a backslash is an ordinary character.
        while (i < n && !is_blank(line[i])) {
            if (line[i] == '\0') {
                result.error = zero_byte;
                return result;
            }
            if (line[i] != '"') {
                token += line[i++];
                continue;
            }
            ++i;
            while (true) {
                if (i == n) {
                    result.error = "unterminated quote";
                    return result;
                }
                const char c = line[i];
                if (c == '\0') {
                    result.error = zero_byte;
                    return result;
                }
                if (c == '"') {
                    ++i;
                    break;
                }
                if (c == '\\') {
                    if (i + 1 < n && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                        token += line[i + 1];
                        i += 2;
                        continue;
                    }
                    result.error = i + 1 < n ? "unknown escape " + quote_text(line.substr(i, 2)) + " in quotes"
                                             : std::string("unterminated quote");
                    return result;
                }
                token += c;
                ++i;
            }
        }
        result.tokens.push_back(std::move(token));
    }
}

// For "1.5", `point` and `digits` are both 1, the whole part is 1 and the fraction 5000000, which
// makes 15000000 ticks.
seconds_reading read_seconds(std::string_view text)
{
    // The grammar first, so that an over-long number that is also malformed says malformed.
    std::size_t point = 0;
    while (point < text.size() && is_digit(text[point]))
        ++point;
    if (point == 0)
        return {0, number_fault::malformed};
    std::size_t digits = 0;
    if (point < text.size()) {
        if (text[point] != '.')
            return {0, number_fault::malformed};
        for (std::size_t i = point + 1; i < text.size(); ++i) {
            if (!is_digit(text[i]))
                return {0, number_fault::malformed};
            ++digits;
        }
        // A point with nothing after it is malformed, and so is an eighth digit, which is refused
        // rather than rounded.
        if (digits == 0 || digits > fraction_digits)
            return {0, number_fault::malformed};
    }

    // Digits alone by now, so only a value too large for 64 bits fails here.
    const std::optional<std::uint64_t> read_whole = parse_unsigned(text.substr(0, point));
    if (!read_whole)
        return {0, number_fault::too_large};
    const std::uint64_t whole = *read_whole;
    std::uint64_t fraction = 0;
    // Pads on the right to seven digits, so that "5" counts as 5000000 and "05" as 500000.
    for (std::size_t i = 0; i < fraction_digits; ++i)
        fraction = fraction * 10 + (i < digits ? static_cast<std::uint64_t>(text[point + 1 + i] - '0') : 0);
    // The limit is divided instead of the value multiplied, so the test itself cannot overflow.
    // The largest text that passes is 1844674407370.9551615.
    if (whole > (std::numeric_limits<std::uint64_t>::max() - fraction) / ticks_per_second)
        return {0, number_fault::too_large};
    return {whole * ticks_per_second + fraction, number_fault::none};
}

std::optional<std::uint64_t> parse_seconds(std::string_view text)
{
    const seconds_reading reading = read_seconds(text);
    if (reading.fault != number_fault::none)
        return std::nullopt;
    return reading.ticks;
}

std::optional<double> parse_length(std::string_view text)
{
    // Checked first because from_chars for a double would also take forms such as 1e3, -1 or inf.
    if (!parse_seconds(text))
        return std::nullopt;
    double length = 0.0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), length);
    if (read.ec != std::errc() || read.ptr != text.data() + text.size())
        return std::nullopt;
    return length;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text)
{
    // For an unsigned type from_chars takes digits alone: no sign, space or base prefix.
    std::uint64_t value = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    // Stopping short of the end means that something follows the digits, as in 12x; empty text
    // fails through `ec`.
    if (read.ec != std::errc() || read.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string format_length(double seconds)
{
    // The shortest fixed form that reads back to the same double; a length read from seven
    // fraction digits or fewer never needs more, so parse_length takes it.
    char text[64];
    // Fixed notation because the grammar has no exponent: 0.0000001 must not come out as 1e-07.
    const auto written = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
    return std::string(text, written.ptr);
}

// The quotes are added even when nothing needs escaping, which keeps an empty token, one with
// blanks or one that starts with # whole.
std::string quote(std::string_view token)
{
    std::string out = "\"";
    for (const char c : token) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

} // namespace script_syntax
