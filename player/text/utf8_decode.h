#pragma once

#include <cstddef>
#include <string_view>

// The player's one reading of UTF-8, for the quoting of messages and for the shared library's
// case-blind comparison. A header alone, so that the shared library includes it without linking
// the player's text library. (The window system's stand-in in portable_os/ reads UTF-8 in its
// own way, as Windows does, and depends on nothing of the player.)

// One character read from the front of some bytes. `length` is 0 where the bytes there are not
// well-formed UTF-8: a byte that cannot begin a sequence, a sequence cut short or broken by a
// byte that is no continuation byte, an overlong form, a surrogate, or a value past U+10FFFF.
struct utf8_character {
    char32_t code = 0;
    std::size_t length = 0;
};

// How many bytes a sequence that begins with `lead` takes: 1 for ASCII, 2 to 4 for a lead byte,
// 0 for a byte that begins none (a continuation byte, C0, C1, F5 to FF).
constexpr std::size_t utf8_sequence_length(unsigned char lead) noexcept
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

constexpr utf8_character decode_utf8(std::string_view bytes) noexcept
{
    if (bytes.empty())
        return {};
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80)
        return {lead, 1};
    const std::size_t length = utf8_sequence_length(lead);
    if (length == 0)
        return {};
    constexpr unsigned char lead_bits[] = {0, 0, 0x1F, 0x0F, 0x07};
    char32_t code = lead & lead_bits[length];
    // Bounds of the second byte: narrower than 80..BF where an overlong form, a surrogate or a
    // value past U+10FFFF would otherwise slip in.
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead == 0xE0)
        second_low = 0xA0;
    else if (lead == 0xED)
        second_high = 0x9F;
    else if (lead == 0xF0)
        second_low = 0x90;
    else if (lead == 0xF4)
        second_high = 0x8F;
    if (bytes.size() < length || at(1) < second_low || at(1) > second_high)
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((at(i) & 0xC0) != 0x80)
            return {};
        code = (code << 6) | (at(i) & 0x3Fu);
    }
    return {code, length};
}
