#include "text/quoted_text.h"

#include "text/utf8_decode.h"

namespace {

enum class quote_marks { escaped, as_they_are };

// Appends the bytes of `text` up to `longest`, each one that a terminal must not receive as
// \xNN, and a quote and a backslash as the marks say; true when `text` was cut.
bool append_escaped(std::string& out, std::string_view text, std::size_t longest, quote_marks marks)
{
    std::size_t at = 0;
    while (at < text.size() && at < longest) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        // A well-formed character of more than one byte passes whole; 0 where none begins here.
        const std::size_t character = c >= 0x80 ? decode_utf8(text.substr(at)).length : 0;
        std::size_t length = 1;
        if (marks == quote_marks::escaped && (c == '\\' || c == '"')) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (character > 0) {
            length = character;
            out.append(text.substr(at, length));
        } else {
            constexpr char digits[] = "0123456789ABCDEF";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
        at += length;
    }
    return at < text.size();
}

} // namespace

std::string quote_text(std::string_view text)
{
    std::string out = "\"";
    const bool cut = append_escaped(out, text, 40, quote_marks::escaped);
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
