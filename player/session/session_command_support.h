#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/player_track.h"
#include "services/track_tags.h"

// What the command groups of the session (session_*.cpp) share: how a command is refused and
// how its common arguments read. A refusal is an exception that session::run reports as
// "LINE: COMMAND: message"; main thread only, like the session.
namespace session_commands {

// The five fields the component matches a device's track by, in its order.
inline constexpr std::array<std::string_view, 5> key_fields = {"TITLE", "ARTIST", "ALBUM", "TRACKNUMBER", "DISCNUMBER"};

// Refuses the command with `message`.
[[noreturn]] void fail(const std::string& message);

// Refuses the command with "usage: USAGE" unless it has exactly `count` arguments.
void expect_count(const std::vector<std::string>& args, std::size_t count, const char* usage);

// Adds one TAG=VALUE token. A tag named again gains a value, as the host folds field names.
void add_tag(std::vector<player_track::tag>& tags, const std::string& token);

// Whether two field names are the same as the host folds them: ASCII letters without regard to case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

// Refuses seconds that did not read, saying whether they were malformed or only too many.
[[noreturn]] void fail_seconds(const std::string& text);

// A time in the host's clock units (100 ns since 1601-01-01 UTC) as a person reads it, in UTC.
std::string utc_text(std::uint64_t host_time);

// Whether the track's entry names no file: a track a scan marked gone. `show`, `library` and
// `export` mark such entries.
bool names_no_file(const player_track& track);

// The first value of each of `fields` in one walk of the tags, as the component reads a track's
// info: field names without regard to ASCII case, the first value met.
template <std::size_t count>
std::array<std::optional<std::string>, count> first_values(
    const track_tags& tags, const std::array<std::string_view, count>& fields)
{
    std::array<std::optional<std::string>, count> values;
    tags.for_each([](std::string_view, std::size_t) {},
        [&](std::string_view name, std::string_view value) {
            for (std::size_t slot = 0; slot < count; ++slot) {
                if (!values[slot] && equal_ignoring_ascii_case(name, fields[slot]))
                    values[slot] = std::string(value);
            }
        });
    return values;
}

} // namespace session_commands
