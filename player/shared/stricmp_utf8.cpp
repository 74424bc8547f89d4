#include "host/stricmp_utf8.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "text/utf8_decode.h"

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

// Decodes one unit at text[position], advancing position past it. A byte that does not start
// a well-formed sequence is a unit of its own.
std::uint32_t decode(const unsigned char* text, std::size_t length, std::size_t& position) noexcept
{
    const utf8_character read =
        decode_utf8(std::string_view(reinterpret_cast<const char*>(text) + position, length - position));
    if (read.length == 0)
        return invalid_byte_base + text[position++];
    position += read.length;
    return read.code;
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
