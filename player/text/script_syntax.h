#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The small grammar of session scripts: how a line splits into tokens and how numbers read.
namespace script_syntax {

struct split_line_result {
    std::vector<std::string> tokens;
    // Empty when the line split cleanly; otherwise `tokens` holds what came before the fault.
    std::string error;
};

// Splits one line at spaces and tabs. A token may hold double-quoted parts, inside which \" and
// \\ stand for a quote and a backslash; a '#' that begins a token starts a comment. A zero byte
// anywhere in the line, comments included, is an error: no token ever holds one.
split_line_result split_line(std::string_view line);

// A token as a script writes it so that split_line reads it back whole: in double quotes, with
// \" and \\ for a quote and a backslash.
std::string quote(std::string_view token);

// Why a number was refused: not in the grammar at all, or in it but too large to be held.
enum class number_fault { none, malformed, too_large };

struct seconds_reading {
    std::uint64_t ticks = 0;
    number_fault fault = number_fault::none;
};

// Decimal seconds as 100-ns ticks, with the reason when they cannot be read; see parse_seconds.
seconds_reading read_seconds(std::string_view text);

// Decimal seconds ("1", "0.5", "194.0000001") as 100-ns ticks, read exactly with integer
// arithmetic. Digits are required on both sides of a point and at most seven after it; signs,
// exponents and values beyond 64 bits are refused.
std::optional<std::uint64_t> parse_seconds(std::string_view text);

// A track length: the same grammar as parse_seconds, converted to the nearest double. The
// conversion is std::from_chars, correctly rounded on every target (an x87 division is not).
std::optional<double> parse_length(std::string_view text);

// An unsigned 64-bit decimal, digits only.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// A length in seconds as the shortest decimal text that parse_length reads back to the same
// double.
std::string format_length(double seconds);

} // namespace script_syntax
