/*
 * Shared helpers that refuse a command, read its TAG=VALUE tokens and format host times. Each
 * refusal goes through fail(), whose exception type is local to this file, so other files can
 * catch it only through a base such as std::runtime_error. The helpers keep no state between
 * calls.
 */
#include "session/session_command_support.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <string_view>

#include "text/script_syntax.h"
#include "text/quoted_text.h"

namespace session_commands {

namespace {

// A command refused or failed; the message follows "LINE: COMMAND: " on standard error.
class command_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace

std::string utc_text(std::uint64_t host_time)
{
    constexpr std::uint64_t ticks_per_second = 10000000;
    constexpr std::int64_t seconds_1601_to_1970 = 11644473600LL;
    // Whole seconds only: 116444736000000000 ticks give 11644473600 seconds, hence 0, shown as
    // 1970-01-01 00:00:00 UTC. The cast to signed comes before the subtraction, so that a time
    // before 1970 turns negative instead of wrapping.
    const auto unix_seconds =
        static_cast<std::time_t>(static_cast<std::int64_t>(host_time / ticks_per_second) - seconds_1601_to_1970);
    std::tm parts{};
#ifdef _WIN32
    const bool converted = gmtime_s(&parts, &unix_seconds) == 0;
#else
    const bool converted = gmtime_r(&unix_seconds, &parts) != nullptr;
#endif
    char text[32];
    if (!converted || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
        return std::to_string(host_time);
    return text;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

void fail(const std::string& message)
{
    throw command_error(message);
}

void expect_count(const std::vector<std::string>& args, std::size_t count, const char* usage)
{
    if (args.size() != count)
        fail(std::string("usage: ") + usage);
}

void add_tag(std::vector<player_track::tag>& tags, const std::string& token)
{
    // The first '=' splits the token, so TITLE=a=b has the value "a=b"; an empty value is
    // accepted, an empty name refused.
    const std::size_t equals = token.find('=');
    if (equals == std::string::npos || equals == 0)
        fail("expected TAG=VALUE, got " + quote_text(token));
    const std::string name = token.substr(0, equals);
    std::string value = token.substr(equals + 1);
    // A repeated name keeps its first spelling, and its values stay in the order given.
    for (auto& [existing, values] : tags) {
        if (equal_ignoring_ascii_case(existing, name)) {
            values.push_back(std::move(value));
            return;
        }
    }
    tags.push_back({name, {std::move(value)}});
}

bool names_no_file(const player_track& track)
{
    // What the last scan of the track's folder found: a typed track is never gone, and a file
    // moved since is found by the next scan, which moves its track.
    return track.gone();
}

void fail_seconds(const std::string& text)
{
    // The text is read again only to choose the message; both paths throw.
    if (script_syntax::read_seconds(text).fault == script_syntax::number_fault::too_large)
        fail("bad seconds " + quote_text(text) + ": beyond the clock's range of 1844674407370.9551615 seconds");
    fail("bad seconds " + quote_text(text) + ": expected digits with at most seven after a point");
}

} // namespace session_commands
