#include <cstring>
#include <string>

#include "portable_os/portable_ui.h"

namespace {

constexpr char32_t replacement = 0xFFFD;

// Reads one character at `text[at]`, advancing `at`; an invalid sequence reads as U+FFFD with
// `valid` false. What one U+FFFD stands for follows Windows: a byte that cannot begin a
// sequence; a lead byte whose next byte is no continuation byte; a lead and a continuation
// byte that cannot go together (an overlong form, a surrogate, past U+10FFFF); or a sequence
// cut short, up to the byte that cuts it.
char32_t decode_utf8(const unsigned char* text, std::size_t size, std::size_t& at, bool& valid)
{
    const auto is_continuation = [&](std::size_t i) { return i < size && (text[i] & 0xC0) == 0x80; };
    const unsigned char lead = text[at++];
    valid = true;
    if (lead < 0x80)
        return lead;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        valid = false;
        return replacement;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(at)) {
            valid = false;
            return replacement;
        }
        const unsigned char next = text[at++];
        if (i == 1 && (next < low || next > high)) {
            valid = false;
            return replacement;
        }
        value = (value << 6) | (next & 0x3Fu);
    }
    return value;
}

// Reads one character of UTF-16; a lone surrogate reads as U+FFFD with `valid` false.
char32_t decode_utf16(const char16_t* text, std::size_t size, std::size_t& at, bool& valid)
{
    const char16_t unit = text[at++];
    valid = true;
    if (unit < 0xD800 || unit > 0xDFFF)
        return unit;
    if (unit <= 0xDBFF && at < size && text[at] >= 0xDC00 && text[at] <= 0xDFFF) {
        const char16_t trail = text[at++];
        return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(trail) - 0xDC00);
    }
    valid = false;
    return replacement;
}

void encode_utf16(char32_t c, std::u16string& out)
{
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
        return;
    }
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

void encode_utf8(char32_t c, std::string& out)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

int fail(DWORD error)
{
    SetLastError(error);
    return 0;
}

// The common tail of both conversions: a size query, or a copy into a buffer big enough.
template <class Unit> int deliver(const std::basic_string<Unit>& converted, Unit* out, int out_size)
{
    const auto size = static_cast<int>(converted.size());
    if (out_size == 0)
        return size;
    if (out_size < size)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, converted.data(), converted.size() * sizeof(Unit));
    return size;
}

} // namespace

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCCH text, int length, LPWSTR out, int out_units)
{
    if (code_page != CP_UTF8 || !text || length == 0 || length < -1 || out_units < 0 || (out_units > 0 && !out))
        return fail(ERROR_INVALID_PARAMETER);
    if (flags & ~MB_ERR_INVALID_CHARS)
        return fail(ERROR_INVALID_FLAGS);
    // With -1 the terminating zero is converted too, and counted.
    const std::size_t size = length == -1 ? std::strlen(text) + 1 : static_cast<std::size_t>(length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::u16string converted;
    for (std::size_t at = 0; at < size;) {
        bool valid = true;
        const char32_t c = decode_utf8(bytes, size, at, valid);
        if (!valid && (flags & MB_ERR_INVALID_CHARS))
            return fail(ERROR_NO_UNICODE_TRANSLATION);
        encode_utf16(c, converted);
    }
    return deliver(converted, out, out_units);
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH text, int length, LPSTR out, int out_bytes,
    LPCCH default_char, LPBOOL used_default_char)
{
    if (code_page != CP_UTF8 || !text || length == 0 || length < -1 || out_bytes < 0 || (out_bytes > 0 && !out))
        return fail(ERROR_INVALID_PARAMETER);
    // UTF-8 has no default character: every character has a form.
    if (default_char || used_default_char)
        return fail(ERROR_INVALID_PARAMETER);
    if (flags & ~WC_ERR_INVALID_CHARS)
        return fail(ERROR_INVALID_FLAGS);
    std::size_t size = static_cast<std::size_t>(length);
    if (length == -1) {
        size = 0;
        while (text[size])
            ++size;
        ++size;
    }
    std::string converted;
    for (std::size_t at = 0; at < size;) {
        bool valid = true;
        const char32_t c = decode_utf16(text, size, at, valid);
        if (!valid && (flags & WC_ERR_INVALID_CHARS))
            return fail(ERROR_NO_UNICODE_TRANSLATION);
        encode_utf8(c, converted);
    }
    return deliver(converted, out, out_bytes);
}
