#pragma once

#include <string>
#include <string_view>

// Why two tag values that look the same on a screen are not equal, for the listing of the iPod
// plays that match no library track: the component compares the bytes exactly. With GLib (the
// builds with libgpod) Unicode's normal forms and case folding are known; elsewhere only ASCII's.
namespace tag_difference {

// `value` in double quotes, with a quote and a backslash escaped, control bytes and bytes that
// are not UTF-8 as \xNN, and the characters a screen does not show (combining marks, format
// characters, spaces other than the plain one) as \u{XXXX}.
std::string visible(std::string_view value);

// The value as a person reads it: in Unicode's composed form, its spaces trimmed and each run
// of them one, its letter case folded, and a number without its leading zeros.
std::string loose(std::string_view value);

// `value` in Unicode's composed form (NFC): GLib's where the build has it, NormalizeString's on
// Windows; elsewhere, and for bytes that are not UTF-8, as it is.
std::string composed(std::string_view value);

// Whether `text` is in `field`, each compared in its composed form under the host's simple case
// folding (that of stricmp_utf8_ex, by which the component finds its target playlist).
bool holds_folded(std::string_view field, std::string_view text);

// How `ipod` differs from `library` ("letter case", "Unicode normal form and spaces", ...), or
// "other characters" when their loose forms differ too; empty when they are equal.
std::string how(std::string_view ipod, std::string_view library);

} // namespace tag_difference
