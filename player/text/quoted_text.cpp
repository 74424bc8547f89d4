#include "text/quoted_text.h"

#include <utility>

#include "text/utf8_decode.h"

namespace {

void append_byte_escape(std::string& out, unsigned char c)
{
    constexpr char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 0xF];
}

enum class quote_marks { escaped, as_they_are };

// Appends `text` with each byte that a terminal must not receive as \xNN, and a quote and a
// backslash as the marks say, up to `longest` bytes appended: what is cut is counted by what it
// prints, never by its input, and no escape or character is split. True when `text` was cut.
bool append_escaped(std::string& out, std::string_view text, std::size_t longest, quote_marks marks)
{
    const std::size_t start = out.size();
    std::size_t at = 0;
    std::string unit;
    while (at < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        // A well-formed character of more than one byte passes whole; 0 where none begins here.
        const std::size_t character = c >= 0x80 ? decode_utf8(text.substr(at)).length : 0;
        std::size_t length = 1;
        unit.clear();
        if (marks == quote_marks::escaped && (c == '\\' || c == '"')) {
            unit += '\\';
            unit += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            unit += static_cast<char>(c);
        } else if (character > 0) {
            length = character;
            unit.append(text.substr(at, length));
        } else {
            append_byte_escape(unit, c);
        }
        if (out.size() - start + unit.size() > longest)
            break;
        out += unit;
        at += length;
    }
    return at < text.size();
}

} // namespace

std::string quote_text(std::string_view text)
{
    return quote_message(text, 40);
}

std::string quote_message(std::string_view text, std::size_t longest)
{
    std::string out = "\"";
    const bool cut = append_escaped(out, text, longest, quote_marks::escaped);
    out += '"';
    if (cut)
        out += "...";
    return out;
}

std::string printable_text(std::string_view text)
{
    std::string out;
    if (append_escaped(out, text, 1000, quote_marks::as_they_are))
        out += "...";
    return out;
}

std::string path_message(std::string_view path, std::string_view reason)
{
    std::string out;
    if (append_escaped(out, path, longest_path_shown, quote_marks::as_they_are))
        out += "...";
    out += ": ";
    // Our own words, perhaps with quoted bytes of their own: never cut, since they are the point.
    append_escaped(out, reason, reason.size() * 4, quote_marks::as_they_are);
    return out;
}

path_error::path_error(std::string path, std::string reason)
    : std::runtime_error(path_message(path, reason)), m_path(std::move(path)), m_reason(std::move(reason))
{
}

std::string printable_message(const std::exception& error)
{
    // Made printable when it was made, and cut where it may be.
    if (dynamic_cast<const path_error*>(&error))
        return error.what();
    return printable_text(error.what());
}

bool is_valid_utf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = decode_utf8(text.substr(at)).length;
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string escape_invalid_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = decode_utf8(text.substr(at)).length;
        if (length > 0) {
            out.append(text.substr(at, length));
            at += length;
        } else {
            append_byte_escape(out, static_cast<unsigned char>(text[at]));
            ++at;
        }
    }
    return out;
}
