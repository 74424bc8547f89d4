#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// `text` in double quotes for a message: a quote, a backslash, control bytes and bytes that are
// not UTF-8 escaped as \", \\ and \xNN, and cut after a few dozen bytes. Every message that
// repeats bytes from outside (a profile file, a script) passes them through here, so that no
// terminal receives a control byte and no message grows with its input.
std::string quote_text(std::string_view text);

// The same for a whole message from outside (a library's log line), cut after `longest` bytes.
std::string quote_message(std::string_view text, std::size_t longest = 1000);

// `text` as it stands, but with control bytes and bytes that are not UTF-8 escaped as \xNN, and
// cut after a thousand bytes: for a whole message that may hold outside bytes without quotes
// of their own (a path named in a script, a file name found on disk). Already quoted text
// passes unchanged.
std::string printable_text(std::string_view text);
