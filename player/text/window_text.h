#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "portable_os/windows_ui.h"

// The player's one conversion between its UTF-8 texts and the window system's UTF-16 ones, and
// the reads of window texts built on it. Invalid input converts as the window system converts
// it (U+FFFD); these never fail except by std::bad_alloc. Main thread for the window reads.
namespace window_text {

using wide_string = std::basic_string<WCHAR>;

wide_string widen(std::string_view utf8);
// Up to the first zero unit; a null pointer reads as empty text.
std::string narrow(const WCHAR* text);
std::string narrow(const wide_string& text);

// The length of `utf8` without a sequence cut short at its end: what can be converted now when
// the rest of that sequence may still come (a stream written a byte at a time). A sequence
// that is broken rather than cut short counts as complete and converts to U+FFFD.
std::size_t complete_utf8_length(std::string_view utf8) noexcept;

// The length of `wide` without a high surrogate at its end, whose low half may still come.
std::size_t complete_utf16_length(const WCHAR* wide, std::size_t units) noexcept;

// `units` UTF-16 units, zeros included.
std::string narrow(const WCHAR* text, std::size_t units);

// The entries of a drop-down list, in its order.
std::vector<std::string> list_entries(HWND list);

} // namespace window_text
