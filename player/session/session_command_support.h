#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "services/player_track.h"

// What the command groups of the session (session_*.cpp) share: how a command is refused and
// how its common arguments read. A refusal is an exception that session::run reports as
// "LINE: COMMAND: message"; main thread only, like the session.
namespace session_commands {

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

} // namespace session_commands
