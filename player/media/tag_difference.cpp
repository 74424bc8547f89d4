/*
 * Explains why two tag values that look alike are not byte-equal, and prints values so that hidden
 * characters show. An ordered table of normalising steps drives it: loose runs a value through the
 * whole table, while how runs both values through it side by side and names the steps that changed
 * something until the two meet. composed is both the first step and the preparation for the
 * substring search in holds_folded. visible stands apart, escaping by character class. The
 * functions share no mutable state, so they need no order of calls.
 */
#include "media/tag_difference.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "text/utf8_decode.h"

#include "host/stricmp_utf8.h"

#ifdef TUNETRAIL_HAVE_GLIB
#include <glib.h>
#elif defined(_WIN32)
#include <climits>
#include <windows.h>
#endif

namespace tag_difference {

std::string composed(std::string_view value)
{
#ifdef TUNETRAIL_HAVE_GLIB
    // GLib returns null for bytes that are not valid UTF-8; the value then goes back unchanged.
    // Otherwise the result is GLib's allocation, copied before it is freed.
    gchar* normal = g_utf8_normalize(value.data(), static_cast<gssize>(value.size()), G_NORMALIZE_NFC);
    if (!normal)
        return std::string(value);
    std::string out(normal);
    g_free(normal);
    return out;
#elif defined(_WIN32)
    // The Windows calls take int lengths, so a value too long for the casts below is returned as
    // it is, and so is an empty one.
    if (value.empty() || value.size() > INT_MAX / 4)
        return std::string(value);
    const int size = static_cast<int>(value.size());
    // MB_ERR_INVALID_CHARS makes malformed UTF-8 yield 0 here instead of replacement characters,
    // so such bytes come back untouched.
    const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, value.data(), size, nullptr, 0);
    if (wide <= 0)
        return std::string(value);
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, value.data(), size, text.data(), wide);
    // The guess may be short: NormalizeString says how much it needs.
    int room = NormalizeString(NormalizationC, text.data(), wide, nullptr, 0);
    std::wstring normal;
    for (int tries = 0; room > 0 && tries < 4; ++tries) {
        normal.assign(static_cast<std::size_t>(room), L'\0');
        const int written = NormalizeString(NormalizationC, text.data(), wide, normal.data(), room);
        if (written > 0) {
            normal.resize(static_cast<std::size_t>(written));
            break;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return std::string(value);
        // With too small a buffer the call returns the needed size negated, so -written is the
        // next room. The buffer is cleared so that running out of tries leaves it empty and the
        // original value is returned below.
        room = -written;
        normal.clear();
    }
    if (normal.empty())
        return std::string(value);
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, normal.data(), static_cast<int>(normal.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    WideCharToMultiByte(
        CP_UTF8, 0, normal.data(), static_cast<int>(normal.size()), out.data(), bytes, nullptr, nullptr);
    return bytes > 0 ? out : std::string(value);
#else
    return std::string(value);
#endif
}

bool holds_folded(std::string_view field, std::string_view text)
{
    // Both sides are composed first, so that a letter with a separate accent and its
    // single-character form count as the same number of characters.
    const std::string haystack = composed(field);
    const std::string needle = composed(text);
    // The simple folding maps one character to one: a match spans as many characters as the
    // text, byte lengths aside (the Kelvin sign folds to a one-byte k). A byte that is not UTF-8
    // is a character of its own, as the comparison takes it.
    const auto next = [](std::string_view bytes, std::size_t at) {
        const std::size_t length = decode_utf8(bytes.substr(at)).length;
        return at + (length == 0 ? 1 : length);
    };
    std::size_t characters = 0;
    for (std::size_t at = 0; at < needle.size(); at = next(needle, at))
        ++characters;
    // The bound includes the end of the field, so an empty field still gets one comparison, which
    // an empty text needs. The break below stops the walk there, before next would step past the
    // end.
    for (std::size_t start = 0; start <= haystack.size(); start = next(haystack, start)) {
        std::size_t end = start;
        std::size_t taken = 0;
        while (taken < characters && end < haystack.size()) {
            end = next(haystack, end);
            ++taken;
        }
        // Fewer characters taken than the text has means the field ran out, so this start cannot
        // match.
        if (taken == characters
            && stricmp_utf8_ex(haystack.data() + start, end - start, needle.data(), needle.size()) == 0)
            return true;
        if (start == haystack.size())
            break;
    }
    return false;
}

namespace {

// A blank is only remembered, and written when a later character follows text already in the
// output. Leading and trailing blanks therefore vanish and inner runs shrink to one: "  a \t b "
// becomes "a b". Only the space and the tab count as blanks.
std::string spaced(std::string_view value)
{
    std::string out;
    bool space = false;
    for (const char c : value) {
        if (c == ' ' || c == '\t') {
            space = true;
            continue;
        }
        if (space && !out.empty())
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

std::string folded(std::string_view value)
{
#ifdef TUNETRAIL_HAVE_GLIB
    // g_utf8_casefold expects valid UTF-8, so other bytes fall through to the ASCII folding below,
    // which leaves bytes outside A to Z alone.
    if (g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) {
        gchar* fold = g_utf8_casefold(value.data(), static_cast<gssize>(value.size()));
        std::string out(fold);
        g_free(fold);
        return out;
    }
#endif
    std::string out(value);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string unpadded(std::string_view value)
{
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string(value);
    // The last digit is kept whatever it is: "007" gives "7", and "000", where no other digit is
    // found, gives "0" and not an empty text.
    const std::size_t first = std::min(value.find_first_not_of('0'), value.size() - 1);
    return std::string(value.substr(first));
}

// One normalisation, with the name under which how reports it.
struct step {
    const char* name;
    std::string (*apply)(std::string_view);
};
// The order matters, as each step works on the result of the one before: " 07" is all digits, and
// so loses its zero, only after its space is gone.
constexpr step steps[] = {
    {"Unicode normal form", composed}, {"spaces", spaced}, {"letter case", folded}, {"leading zeros", unpadded}};

#ifdef TUNETRAIL_HAVE_GLIB
bool shows(gunichar c)
{
    // The plain space belongs to the space separators refused below, so it has to be let through
    // first.
    if (c == ' ')
        return true;
    switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_SPACE_SEPARATOR:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
        return false;
    default:
        return true;
    }
}
#endif

void hex_byte(std::string& out, unsigned char c)
{
    // Room for the backslash, the x, two digits and the terminating zero.
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", c);
    out += text;
}

} // namespace

std::string visible(std::string_view value)
{
    std::string out = "\"";
    std::size_t at = 0;
    while (at < value.size()) {
        const unsigned char c = static_cast<unsigned char>(value[at]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++at;
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++at;
        } else if (c < 0x80) {
            // Control bytes and 0x7F end here; a tab is written as \x09.
            hex_byte(out, c);
            ++at;
        } else {
#ifdef TUNETRAIL_HAVE_GLIB
            const auto [code, length] = decode_utf8(value.substr(at));
            // A byte that starts no valid sequence is escaped alone and the scan goes on at the
            // next one, so one bad byte does not hide the readable text after it.
            if (length == 0) {
                hex_byte(out, c);
                ++at;
                continue;
            }
            if (shows(code)) {
                out.append(value.substr(at, length));
            } else {
                char text[16];
                std::snprintf(text, sizeof text, "\\u{%04X}", static_cast<unsigned>(code));
                out += text;
            }
            at += length;
#else
            hex_byte(out, c);
            ++at;
#endif
        }
    }
    return out + '"';
}

std::string loose(std::string_view value)
{
    std::string out(value);
    for (const step& s : steps)
        out = s.apply(out);
    return out;
}

// Applies the steps to both values together and stops at the first one that makes them equal. "The
// Song" against "the song": the normal form changes nothing, spaces changes the first, letter case
// makes them equal, so the result is "spaces and letter case".
std::string how(std::string_view ipod, std::string_view library)
{
    if (ipod == library)
        return {};
    std::string a(ipod);
    std::string b(library);
    std::vector<std::string> named;
    for (const step& s : steps) {
        std::string next_a = s.apply(a);
        std::string next_b = s.apply(b);
        if (next_a != a || next_b != b)
            named.push_back(s.name);
        a = std::move(next_a);
        b = std::move(next_b);
        if (a == b)
            break;
    }
    // Still unequal after the last step: the names gathered so far would not explain the
    // difference, so they are dropped.
    if (a != b)
        return "other characters";
    std::string text;
    // Commas go between the names and "and" before the last, as in "x, y and z".
    for (std::size_t i = 0; i < named.size(); ++i)
        text += (i == 0 ? "" : i + 1 == named.size() ? " and " : ", ") + named[i];
    return text;
}

} // namespace tag_difference
