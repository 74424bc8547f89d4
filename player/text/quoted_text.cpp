#include "text/quoted_text.h"

namespace {

bool valid_utf8_at(std::string_view text, std::size_t at, std::size_t& length)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    unsigned int code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return false;
    }
    if (at + length > text.size())
        return false;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return false;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not text either.
    constexpr unsigned int smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    return code >= smallest[length] && (code < 0xD800 || code > 0xDFFF) && code <= 0x10FFFF;
}

enum class quote_marks { escaped, as_they_are };

// Appends the bytes of `text` up to `longest`, each one that a terminal must not receive as
// \xNN, and a quote and a backslash as the marks say; true when `text` was cut.
bool append_escaped(std::string& out, std::string_view text, std::size_t longest, quote_marks marks)
{
    std::size_t at = 0;
    while (at < text.size() && at < longest) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        std::size_t length = 1;
        if (marks == quote_marks::escaped && (c == '\\' || c == '"')) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (c >= 0x80 && valid_utf8_at(text, at, length)) {
            out.append(text.substr(at, length));
        } else {
            constexpr char digits[] = "0123456789ABCDEF";
            length = 1;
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
