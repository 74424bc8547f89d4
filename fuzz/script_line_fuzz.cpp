// Feeds arbitrary bytes to the session script's line syntax and holds the results to what the
// grammar promises: no token holds a zero byte, a line that split cleanly splits again to the same
// tokens when they are written back quoted, and every number that reads is written back as text
// that reads to the same value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/script_syntax.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void check_numbers(const std::string& token)
{
    const script_syntax::seconds_reading reading = script_syntax::read_seconds(token);
    const std::optional<std::uint64_t> ticks = script_syntax::parse_seconds(token);
    check(ticks.has_value() == (reading.fault == script_syntax::number_fault::none));
    const std::optional<double> length = script_syntax::parse_length(token);
    check(length.has_value() == ticks.has_value());
    if (ticks) {
        check(*ticks == reading.ticks);
        const std::string text = script_syntax::format_length(*length);
        check(script_syntax::parse_length(text) == length);
    }
    if (const std::optional<std::uint64_t> value = script_syntax::parse_unsigned(token)) {
        // Digits only: read as seconds, the same number of whole seconds.
        check(std::to_string(*value) == token.substr(std::min(token.find_first_not_of('0'), token.size() - 1)));
        check(reading.fault != script_syntax::number_fault::malformed);
        if (ticks)
            check(*ticks / 10'000'000 == *value && *ticks % 10'000'000 == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const script_syntax::split_line_result split = script_syntax::split_line(line);
    for (const std::string& token : split.tokens) {
        check(token.find('\0') == std::string::npos);
        check_numbers(token);
    }
    if (line.find('\0') != std::string_view::npos)
        check(!split.error.empty());
    if (split.error.empty()) {
        std::string again;
        for (const std::string& token : split.tokens)
            again += (again.empty() ? "" : " ") + script_syntax::quote(token);
        const script_syntax::split_line_result resplit = script_syntax::split_line(again);
        check(resplit.error.empty() && resplit.tokens == split.tokens);
    }
    return 0;
}
