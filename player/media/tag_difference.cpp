/*
 * Explains why two tag values that look alike compare unequal. Everything rests on one ordered
 * table of text transformations. One function runs a value through the whole table to get its
 * loose form, and another runs two values through it side by side, notes which steps changed them
 * and stops once they agree. A separate printer quotes a value so that bytes and characters a
 * screen hides can be read. Without GLib, composing does nothing and folding covers ASCII letters.
 */
#include "media/tag_difference.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "text/utf8_decode.h"

#ifdef TUNETRAIL_HAVE_GLIB
#include <glib.h>
#endif

namespace tag_difference {

namespace {

std::string composed(std::string_view value)
{
#ifdef TUNETRAIL_HAVE_GLIB
    // GLib returns null for text that is not valid UTF-8; such a value passes through unchanged.
    gchar* normal = g_utf8_normalize(value.data(), static_cast<gssize>(value.size()), G_NORMALIZE_NFC);
    if (!normal)
        return std::string(value);
    std::string out(normal);
    g_free(normal);
    return out;
#else
    return std::string(value);
#endif
}

// A space is only remembered here and written before the next other character, so leading and
// trailing ones vanish: "  a \t b " becomes "a b". Only the plain space and the tab count.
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
    // g_utf8_casefold needs valid UTF-8, so anything else falls to the ASCII loop below, which
    // leaves bytes above 0x7F alone.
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
    // For all zeros find_first_not_of gives npos, and the min keeps the last digit: "007" becomes
    // "7", "000" becomes "0".
    const std::size_t first = std::min(value.find_first_not_of('0'), value.size() - 1);
    return std::string(value.substr(first));
}

struct step {
    const char* name;
    std::string (*apply)(std::string_view);
};
// Each step works on the result of the one before. Spaces go before leading zeros because unpadded
// refuses any value that is not all digits: " 07" must first become "07".
constexpr step steps[] = {
    {"Unicode normal form", composed}, {"spaces", spaced}, {"letter case", folded}, {"leading zeros", unpadded}};

#ifdef TUNETRAIL_HAVE_GLIB
bool shows(gunichar c)
{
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
    // Backslash, x, two digits and the terminating null fill the five bytes exactly.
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
            hex_byte(out, c);
            ++at;
        } else {
#ifdef TUNETRAIL_HAVE_GLIB
            const auto [code, length] = decode_utf8(value.substr(at));
            // Length 0 means no character could be decoded here: one byte is written as hex and
            // decoding starts again at the next.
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

std::string how(std::string_view ipod, std::string_view library)
{
    if (ipod == library)
        return {};
    std::string a(ipod);
    std::string b(library);
    std::vector<std::string> named;
    // "Song  One" and "song one" differ after the spaces step, agree after the letter case step,
    // and give "spaces and letter case".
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
    if (a != b)
        return "other characters";
    // At least one name is present here: the inputs differed and now agree, so some step changed
    // one of them.
    std::string text;
    for (std::size_t i = 0; i < named.size(); ++i)
        text += (i == 0 ? "" : i + 1 == named.size() ? " and " : ", ") + named[i];
    return text;
}

} // namespace tag_difference
