/*
 * Splits lines into tokens and converts numbers to and from text. The parsers give nullopt for
 * text they do not accept and for values that do not fit, rather than rounding or clamping.
 * parse_length uses parse_seconds as its gate, so it takes no text that parse_seconds refuses.
 */
#include "script_syntax.h"

#include <charconv>
#include <limits>

namespace script_syntax {

namespace {

constexpr std::uint64_t ticks_per_second = 10'000'000;
constexpr unsigned fraction_digits = 7;

bool is_blank(char c) noexcept
{
    return c == ' ' || c == '\t';
}

bool is_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Appends one decimal digit to `value`; false when the result would not fit.
bool push_digit(std::uint64_t& value, char digit) noexcept
{
    const auto d = static_cast<std::uint64_t>(digit - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With
    // 1844674407370955161 in value, the digit 5 still fits and gives the maximum, while 6 is
    // refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
        return false;
    value = value * 10 + d;
    return true;
}

} // namespace

split_line_result split_line(std::string_view line)
{
    split_line_result result;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (true) {
        while (i < n && is_blank(line[i]))
            ++i;
        // A # starts a comment only where a token would begin, so a#b is one token.
        if (i == n || line[i] == '#')
            return result;
        std::string token;
        while (i < n && !is_blank(line[i])) {
            // Quotes may open and close in the middle of a token: a"b c"d becomes ab cd, and ""
            // alone gives an empty token.
            if (line[i] != '"') {
                token += line[i++];
                continue;
            }
            ++i;
            while (true) {
                if (i == n) {
                    // The tokens finished before the fault stay in the result, so a caller has to
                    // look at error first.
                    result.error = "unterminated quote";
                    return result;
                }
                const char c = line[i];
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
                    result.error = i + 1 < n ? std::string("unknown escape \\") + line[i + 1] + " in quotes"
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

std::optional<std::uint64_t> parse_seconds(std::string_view text)
{
    std::size_t i = 0;
    std::uint64_t whole = 0;
    while (i < text.size() && is_digit(text[i])) {
        if (!push_digit(whole, text[i]))
            return std::nullopt;
        ++i;
    }
    if (i == 0)
        return std::nullopt;
    std::uint64_t fraction = 0;
    unsigned digits = 0;
    if (i < text.size()) {
        if (text[i] != '.')
            return std::nullopt;
        ++i;
        while (i < text.size() && is_digit(text[i])) {
            // An eighth digit is refused, even a zero; the limit also keeps fraction far below
            // overflow, so it needs no push_digit.
            if (++digits > fraction_digits)
                return std::nullopt;
            fraction = fraction * 10 + static_cast<std::uint64_t>(text[i] - '0');
            ++i;
        }
        if (digits == 0 || i != text.size())
            return std::nullopt;
    }
    // Scales the fraction to ticks: for 1.5 the digit 5 was read, six more zeros make 5000000, and
    // the sum below is 15000000.
    for (; digits < fraction_digits; ++digits)
        fraction *= 10;
    // The limit is divided, instead of the product being tested, so that the check itself cannot
    // overflow.
    if (whole > (std::numeric_limits<std::uint64_t>::max() - fraction) / ticks_per_second)
        return std::nullopt;
    return whole * ticks_per_second + fraction;
}

std::optional<double> parse_length(std::string_view text)
{
    // from_chars alone would also take -1, 1e3, inf and nan; this call shuts them out, and its
    // tick value is not needed.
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
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (!is_digit(c) || !push_digit(value, c))
            return std::nullopt;
    }
    return value;
}

std::string format_length(double seconds)
{
    // The shortest fixed form that reads back to the same double; a length read from seven
    // fraction digits or fewer never needs more, so parse_length takes it.
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
    return std::string(text, written.ptr);
}

} // namespace script_syntax
