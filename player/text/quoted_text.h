#pragma once

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

// `text` in double quotes for a message: a quote, a backslash, control bytes and bytes that are
// not UTF-8 escaped as \", \\ and \xNN, and cut after a few dozen printed bytes. Every message that
// repeats bytes from outside (a profile file, a script) passes them through here, so that no
// terminal receives a control byte and no message grows with its input.
std::string quote_text(std::string_view text);

// The same for a whole message from outside (a library's log line), cut after `longest` bytes.
std::string quote_message(std::string_view text, std::size_t longest = 1000);

// `text` as it stands, but with control bytes and bytes that are not UTF-8 escaped as \xNN, and
// past a thousand printed bytes shortened in the middle ("..." for what is left out), so that its
// end (a message's reason) is always shown: for a whole message that may hold outside bytes
// without quotes of their own (a path named in a script, a file name found on disk). Already
// quoted text passes unchanged.
std::string printable_text(std::string_view text);

// The most of a path that a message shows, in printed bytes.
inline constexpr std::size_t longest_path_shown = 1000;

// "PATH: REASON" for a message, both printable as printable_text() makes them; a path that prints
// more than longest_path_shown bytes is shortened in its middle, the reason never.
std::string path_message(std::string_view path, std::string_view reason);

// A failure that concerns one file. The path and the reason are kept apart until the message is
// made, so that a long path is cut and the reason that follows it still shown: what() is
// path_message(path, reason).
class path_error : public std::runtime_error {
public:
    path_error(std::string path, std::string reason);

    const std::string& path() const noexcept { return m_path; }
    const std::string& reason() const noexcept { return m_reason; }

private:
    std::string m_path;
    std::string m_reason;
};

// An exception's message as a terminal may receive it: a path_error's as it made it, any
// other's through printable_text().
std::string printable_message(const std::exception& error);

// True when every byte of `text` belongs to a UTF-8 sequence (no overlong form, no surrogate).
bool is_valid_utf8(std::string_view text);

// `text` with only the bytes that are not UTF-8 escaped as \xNN, control bytes and all else as
// they stand: for a screen that shows characters rather than bytes (a Windows console), where
// a name stored in a code page would otherwise turn into marks that hide its bytes.
std::string escape_invalid_utf8(std::string_view text);
