#pragma once

#include <string>
#include <string_view>

// `text` in double quotes for a message: a quote, a backslash, control bytes and bytes that are
// not UTF-8 escaped as \", \\ and \xNN, and cut after a few dozen bytes. Every message that
// repeats bytes from outside (a profile file, a script) passes them through here, so that no
// terminal receives a control byte and no message grows with its input.
std::string quote_text(std::string_view text);

// `text` as it stands, but with control bytes and bytes that are not UTF-8 escaped as \xNN, and
// cut after a thousand bytes: for a whole message that may hold outside bytes without quotes
// of their own (a path named in a script, a file name found on disk). Already quoted text
// passes unchanged.
std::string printable_text(std::string_view text);

// True when every byte of `text` belongs to a UTF-8 sequence (no overlong form, no surrogate).
bool is_valid_utf8(std::string_view text);

// `text` with only the bytes that are not UTF-8 escaped as \xNN, control bytes and all else as
// they stand: for a screen that shows characters rather than bytes (a Windows console), where
// a name stored in a code page would otherwise turn into marks that hide its bytes.
std::string escape_invalid_utf8(std::string_view text);
