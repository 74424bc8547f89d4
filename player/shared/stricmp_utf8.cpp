#include "host/stricmp_utf8.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

struct case_fold_range {
    std::uint32_t first;
    std::uint32_t last;
    std::int32_t delta;
    std::uint32_t stride; // 1 or 2
};

#include "case_fold_table.inc"

// Invalid bytes become units above every code point, so they only ever equal the same byte.
constexpr std::uint32_t invalid_byte_base = 0x110000;

std::uint32_t fold(std::uint32_t code) noexcept
{
    if (code < case_fold_ranges[0].first) {
        return code;
    }
    // Last range starting at or before code; ranges do not overlap, so only it can hold code.
    const auto* after = std::upper_bound(std::begin(case_fold_ranges), std::end(case_fold_ranges), code,
        [](std::uint32_t value, const case_fold_range& range) { return value < range.first; });
    const case_fold_range& range = *(after - 1);
    if (code > range.last || ((code - range.first) & (range.stride - 1)) != 0) {
        return code;
    }
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(code) + range.delta);
}

bool is_continuation(unsigned char byte) noexcept
{
    return (byte & 0xC0) == 0x80;
}

// Decodes one unit at text[position], advancing position past it. A byte that does not start
// a well-formed sequence (bad lead, truncated, overlong, surrogate, above U+10FFFF) is a unit
// of its own.
std::uint32_t decode(const unsigned char* text, std::size_t length, std::size_t& position) noexcept
{
    const unsigned char lead = text[position];
    if (lead < 0x80) {
        ++position;
        return lead;
    }
    const std::size_t remaining = length - position;
    std::size_t size = 0;
    std::uint32_t code = 0;
    // Bounds of the second byte; narrower than 80..BF where overlongs, surrogates or
    // values above U+10FFFF would otherwise slip in.
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        code = lead & 0x0Fu;
        if (lead == 0xE0) {
            second_low = 0xA0;
        } else if (lead == 0xED) {
            second_high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        code = lead & 0x07u;
        if (lead == 0xF0) {
            second_low = 0x90;
        } else if (lead == 0xF4) {
            second_high = 0x8F;
        }
    }
    if (size == 0 || remaining < size || text[position + 1] < second_low || text[position + 1] > second_high) {
        ++position;
        return invalid_byte_base + lead;
    }
    for (std::size_t i = 1; i < size; ++i) {
        const unsigned char byte = text[position + i];
        if (!is_continuation(byte)) {
            ++position;
            return invalid_byte_base + lead;
        }
        code = (code << 6) | (byte & 0x3Fu);
    }
    position += size;
    return code;
}

unsigned char fold_ascii(unsigned char byte) noexcept
{
    return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

} // namespace

int stricmp_utf8_ex(const char* a, std::size_t a_length, const char* b, std::size_t b_length) noexcept
{
    const auto* left = reinterpret_cast<const unsigned char*>(a);
    const auto* right = reinterpret_cast<const unsigned char*>(b);
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a_length && j < b_length) {
        const unsigned char x = left[i];
        const unsigned char y = right[j];
        if ((x | y) < 0x80) {
            // Both ASCII: no decoding or table look-up.
            const unsigned char fx = fold_ascii(x);
            const unsigned char fy = fold_ascii(y);
            if (fx != fy) {
                return fx < fy ? -1 : 1;
            }
            ++i;
            ++j;
            continue;
        }
        const std::uint32_t dx = decode(left, a_length, i);
        const std::uint32_t dy = decode(right, b_length, j);
        if (dx == dy) {
            // Same code point or same invalid byte: the table look-ups would only agree.
            continue;
        }
        const std::uint32_t cx = fold(dx);
        const std::uint32_t cy = fold(dy);
        if (cx != cy) {
            return cx < cy ? -1 : 1;
        }
    }
    if (i < a_length) {
        return 1;
    }
    if (j < b_length) {
        return -1;
    }
    return 0;
}
