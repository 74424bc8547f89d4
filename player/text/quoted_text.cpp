#include "text/quoted_text.h"

#include <utility>
#include <vector>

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

// The next unit of `text` at `at` as a message prints it into `unit`: a byte a terminal must not
// receive as \xNN, a quote and a backslash as the marks say, a whole UTF-8 character as it is.
// Returns how many bytes of `text` it takes.
std::size_t next_unit(std::string_view text, std::size_t at, quote_marks marks, std::string& unit)
{
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // A well-formed character of more than one byte passes whole; 0 where none begins here.
    const std::size_t character = c >= 0x80 ? decode_utf8(text.substr(at)).length : 0;
    unit.clear();
    if (marks == quote_marks::escaped && (c == '\\' || c == '"')) {
        unit += '\\';
        unit += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
        unit += static_cast<char>(c);
    } else if (character > 0) {
        unit.append(text.substr(at, character));
        return character;
    } else {
        append_byte_escape(unit, c);
    }
    return 1;
}

// Appends `text` unit by unit up to `longest` bytes appended: what is cut is counted by what it
// prints, never by its input, and no escape or character is split. Returns how many bytes of
// `text` went in: all of them unless it was cut.
std::size_t append_escaped(std::string& out, std::string_view text, std::size_t longest, quote_marks marks)
{
    const std::size_t start = out.size();
    std::size_t at = 0;
    std::string unit;
    while (at < text.size()) {
        const std::size_t length = next_unit(text, at, marks, unit);
        if (out.size() - start + unit.size() > longest)
            break;
        out += unit;
        at += length;
    }
    return at;
}

// Appends `text` as append_escaped() does, but a text that prints more than `longest` bytes loses
// its middle to "...": its beginning and its end stay, about half each, so that both the start of
// a path and its last names (or a message's reason, at its end) are shown.
void append_shortened(std::string& out, std::string_view text, std::size_t longest, quote_marks marks)
{
    const std::size_t start = out.size();
    if (append_escaped(out, text, longest, marks) == text.size())
        return;
    out.resize(start);
    const std::size_t head = append_escaped(out, text, longest - longest / 2, marks);
    const std::size_t room = longest - (out.size() - start);
    // Each unit after the head: where it begins in `text`, and what it prints.
    std::vector<std::pair<std::size_t, std::size_t>> units;
    std::string unit;
    for (std::size_t at = head; at < text.size();) {
        const std::size_t length = next_unit(text, at, marks, unit);
        units.emplace_back(at, unit.size());
        at += length;
    }
    std::size_t tail = text.size();
    std::size_t printed = 0;
    for (auto it = units.rbegin(); it != units.rend() && printed + it->second <= room; ++it) {
        printed += it->second;
        tail = it->first;
    }
    out += "...";
    append_escaped(out, text.substr(tail), printed, marks);
}

} // namespace

std::string quote_text(std::string_view text)
{
    return quote_message(text, 40);
}

std::string quote_message(std::string_view text, std::size_t longest)
{
    std::string out = "\"";
    const bool cut = append_escaped(out, text, longest, quote_marks::escaped) < text.size();
    out += '"';
    if (cut)
        out += "...";
    return out;
}

std::string printable_text(std::string_view text)
{
    std::string out;
    append_shortened(out, text, 1000, quote_marks::as_they_are);
    return out;
}

std::string path_message(std::string_view path, std::string_view reason)
{
    std::string out;
    append_shortened(out, path, longest_path_shown, quote_marks::as_they_are);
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
