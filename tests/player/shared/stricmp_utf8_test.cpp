/*
 * Checks a case-insensitive UTF-8 comparison by its sign, from two directions: a table of
 * hand-picked pairs, and a sweep over the code points from 0 to 0x10FFFF. Table rows pass through
 * a helper that copies both texts to the heap and fills in default lengths before calling
 * stricmp_utf8_ex. The sweep builds its own UTF-8 bytes and calls the function directly, as does
 * the test for null pointers. The tests share only constant data, so they can run in any order.
 */
#include "host/stricmp_utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_view_literals;

// Stands for "use the text's full size". Zero cannot serve for this, since it is a real length
// under test: "abc" and "xyz" with lengths 0 and 0 must compare equal.
constexpr std::size_t whole = static_cast<std::size_t>(-1);

// The views do not own their bytes, so they must point at storage that outlives the table, as
// string literals do.
struct compare_case {
    const char* label;
    std::string_view a;
    std::string_view b;
    int sign; // expected sign of stricmp_utf8_ex(a, b)
    // Lengths count bytes, not characters, and may end inside a sequence: "é" with length 1 leaves
    // only the byte C3. A given length must not exceed its text's size, because the copy handed to
    // the function has nothing beyond it.
    std::size_t a_length = whole;
    std::size_t b_length = whole;
};

int sign_of(int value)
{
    // Reduces a result to -1, 0 or 1, so that the table fixes only the order and not the size of
    // the difference: -7 gives 0 - 1 = -1.
    return (value > 0) - (value < 0);
}

// Copies into a buffer of exactly the text's size with no terminator, so that under
// AddressSanitizer any read past the given length is caught.
std::unique_ptr<char[]> exact_copy(std::string_view text)
{
    // An empty text still gives a non-null pointer here, so null arguments need a test of their
    // own.
    auto buffer = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), buffer.get());
    return buffer;
}

// When a length is shorter than its text, the buffer still holds the remaining bytes. Rows such as
// "abcdefghiXXXXXXX" against "ABCDEFGHIYYYYYYY" with lengths 9 and 9 therefore use tails that
// differ, so that comparing beyond the length would change the result.
int compare(std::string_view a, std::string_view b, std::size_t a_length = whole, std::size_t b_length = whole)
{
    const auto left = exact_copy(a);
    const auto right = exact_copy(b);
    return stricmp_utf8_ex(
        left.get(), a_length == whole ? a.size() : a_length, right.get(), b_length == whole ? b.size() : b_length);
}

// Does not reject surrogates, and the sweep relies on that: 0xD800 becomes ED A0 80, which is not
// valid UTF-8. The caller keeps the code at or below 0x10FFFF.
std::string encode(std::uint32_t code)
{
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        // Two bytes carry 5 + 6 bits: 0xE9 gives C0 | 3 = C3, then 80 | 29 = A9 (hexadecimal).
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // Three bytes carry 4 + 6 + 6 bits: 0x212A gives E2 84 AA.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        // Four bytes carry 3 + 6 + 6 + 6 bits: 0x10400 gives F0 90 90 80.
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// The sign also fixes the direction of folding: "[" (5B) sorts before "A" because A becomes "a"
// (61), whereas folding to upper case would leave A at 41 and reverse the order. Texts with an
// embedded NUL need the sv suffix, since a view made from a plain literal stops at the first NUL.
// Literals are split after a hex escape where a letter such as A follows, or the escape would take
// it as another digit.
const std::vector<compare_case> cases = {
    // Empty and ASCII.
    {"both empty", "", "", 0},
    {"empty before text", "", "a", -1},
    {"ascii mixed case", "Hello World", "hELLO wORLD", 0},
    {"ascii differs", "abc", "ABD", -1},
    {"ascii orders by folded value", "a", "B", -1},
    {"ascii folds to lower case", "[", "A", -1},
    {"ascii shorter prefix first", "abc", "ABCD", -1},
    {"ascii punctuation not folded", "@", "`", -1},

    // Texts of eight bytes and more, and lengths that end before the text does.
    {"long ascii mixed case", "The Quick Brown Fox Jumps", "tHE qUICK bROWN fOX jUMPS", 0},
    {"long ascii differs in first word", "abcdEfghijklmnop", "ABCDfFGHIJKLMNOP", -1},
    {"long ascii differs in second word", "abcdefghijklmnoP", "ABCDEFGHIJKLMNOq", -1},
    {"long ascii last letters fold", "ZZZZZZZZAAAAAAAA", "zzzzzzzzaaaaaaaa", 0},
    {"long ascii below A not folded", "@@@@@@@@", "````````", -1},
    {"long ascii past Z not folded", "[[[[[[[[", "{{{{{{{{", -1},
    {"long ascii after multibyte",
        "\u212A"
        "abcdefghij",
        "KABCDEFGHIJ", 0},
    {"long ascii after multibyte differs",
        "\u212A"
        "abcdefghiJ",
        "kabcdefghiK", -1},
    {"long ascii then invalid byte", "abcdefg\xFF", "ABCDEFG\xFF", 0},
    {"long ascii then invalid bytes differ", "abcdefg\xFF", "ABCDEFG\xFE", 1},
    {"long ascii then accent", "abcdefghé", "ABCDEFGHÉ", 0},
    {"word not read past length", "abcdefghiXXXXXXX", "ABCDEFGHIYYYYYYY", 0, 9, 9},
    {"word length differs", "abcdefghiXXXXXXX", "ABCDEFGHIYYYYYYY", -1, 9, 10},
    {"word not read past shorter length", "abcdefghiXXXXXXX", "ABCDEFGHIxxxxxxx", -1, 9, 16},
    {"multibyte across word boundary", "abcdefgé", "abcdefgÉ", 0},

    // Latin-1 and Latin Extended.
    {"accented word", "Récents", "RÉCENTS", 0},
    {"a grave", "à", "À", 0},
    {"thorn", "Þ", "þ", 0},
    {"y diaeresis crosses blocks", "ÿ", "Ÿ", 0},
    {"accent is not case", "é", "e", 1},
    {"punctuation against accent", "!", "é", -1},
    {"multiplication sign has no case", "×", "÷", -1},
    {"micro sign folds to mu", "µ", "Μ", 0},
    {"alternating pair", "Ā", "ā", 0},
    {"alternating pair neighbour", "ā", "Ă", -1},
    {"alternating range end", "Į", "į", 0},

    // Sharp s and other mappings left to full or Turkic folding.
    {"sharp s is not SS", "Straße", "STRASSE", 1},
    {"sharp s is not ss", "ß", "ss", 1},
    {"capital sharp s", "ẞ", "ß", 0},
    {"dotted capital I is not i", "İ", "i", 1},
    {"dotless i is not I", "ı", "I", 1},
    {"ligature fi is not fi", "ﬁ", "fi", 1},

    // Greek.
    {"final sigma and sigma", "ς", "σ", 0},
    {"capital sigma and final sigma", "Σ", "ς", 0},
    {"greek word", "ΟΔΥΣΣΕΥΣ", "οδυσσευς", 0},
    {"greek differs", "α", "Β", -1},

    // Letterlike symbols.
    {"kelvin sign and k", "\u212A", "k", 0},
    {"kelvin sign and K", "\u212A", "K", 0},
    {"ohm sign and omega", "\u2126", "ω", 0},
    {"angstrom sign and a ring", "\u212B", "å", 0},

    // Cyrillic.
    {"cyrillic word", "Привет", "пРИВЕТ", 0},
    {"cyrillic io", "Ё", "ё", 0},
    {"cyrillic differs", "а", "Б", -1},

    // Four-byte sequences.
    {"deseret pair", "\U00010400", "\U00010428", 0},
    {"adlam pair", "\U0001E900", "\U0001E922", 0},
    {"deseret differs", "\U00010400", "\U00010429", -1},

    // Lengths, not terminators, bound the texts.
    {"embedded nul equal", "a\0b"sv, "A\0B"sv, 0},
    {"embedded nul then differs", "a\0b"sv, "a\0c"sv, -1},
    {"trailing nul is longer", "a\0"sv, "a", 1},
    {"prefix lengths", "abcX", "ABCY", 0, 3, 3},
    {"one length shorter", "abcX", "ABCX", -1, 3, 4},
    {"zero length", "abc", "xyz", 0, 0, 0},
    {"length cuts sequence", "é", "\xC3", 0, 1, whole},
    {"cut sequence not equal whole", "é", "é", 1, 1, whole},

    // Invalid bytes equal only themselves and sort after every code point.
    {"invalid byte itself", "\xFF", "\xFF", 0},
    {"invalid bytes differ", "\xFF", "\xFE", 1},
    {"invalid byte after max code point", "\x80", "\U0010FFFF", 1},
    {"invalid byte not latin-1", "\xE9", "é", 1},
    {"invalid byte not folded", "\xC3", "\xE3", -1},
    {"overlong slash", "\xC0\xAF", "/", 1},
    {"overlong three bytes", "\xE0\x80\xAF", "/", 1},
    {"overlong itself", "\xE0\x80\xAF", "\xE0\x80\xAF", 0},
    {"surrogate itself", "\xED\xA0\x80", "\xED\xA0\x80", 0},
    {"surrogates differ", "\xED\xA0\x80", "\xED\xA0\x81", -1},
    {"overlong four bytes", "\xF0\x80\x80\xAF", "/", 1},
    // An invalid sequence is its separate bytes, compared one by one.
    {"overlong four bytes are bytes", "\xF0\x80\x80\xAF", "\xF0", 1},
    {"above max code point", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80", 0},
    {"above max code point is bytes", "\xF4\x90\x80\x80", "\xF4", 1},
    {"lead F5 is a byte", "\xF5\x80\x80\x80", "\xF5\xBF", -1},
    {"truncated sequence keeps its bytes",
        "\xE2\x84"
        "A",
        "\xE2"
        "A",
        1},
    {"truncated lead then ascii folds",
        "\xC3"
        "A",
        "\xC3"
        "a",
        0},
    {"truncated three bytes then ascii",
        "\xE2\x84"
        "A",
        "\xE2\x84"
        "a",
        0},
    {"truncated kelvin is not k", "\xE2\x84", "k", 1},
    {"lone continuation then text",
        "\x80"
        "Ab",
        "\x80"
        "aB",
        0},
};

TEST(StricmpUtf8, ComparesCases)
{
    for (const auto& c : cases) {
        // Names the row in a failure message, since the checks below share the same source lines
        // for the whole table.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(sign_of(compare(c.a, c.b, c.a_length, c.b_length)), c.sign);
        // Swapping the texts must swap their lengths too; a row expecting 0 expects 0 again.
        EXPECT_EQ(sign_of(compare(c.b, c.a, c.b_length, c.a_length)), -c.sign) << "not antisymmetric";
        // The two sides are separate copies, so equality has to come from the bytes and not from
        // equal pointers.
        EXPECT_EQ(compare(c.a, c.a, c.a_length, c.a_length), 0) << "a differs from itself";
        EXPECT_EQ(compare(c.b, c.b, c.b_length, c.b_length), 0) << "b differs from itself";
    }
}

TEST(StricmpUtf8, EmptyNullTexts)
{
    // A null pointer is passed only with length 0, and must then order like an empty text: equal
    // to another one and before "a".
    EXPECT_EQ(stricmp_utf8_ex(nullptr, 0, nullptr, 0), 0);
    EXPECT_LT(stricmp_utf8_ex(nullptr, 0, "a", 1), 0);
    EXPECT_GT(stricmp_utf8_ex("a", 1, nullptr, 0), 0);
}

// Every scalar value decodes as valid (below any invalid byte) and equals itself; every
// encoded surrogate stays invalid (above the highest scalar value).
TEST(StricmpUtf8, EveryCodePointDecodes)
{
    const std::string max_code = encode(0x10FFFF);
    const std::string invalid = "\xFF";
    for (std::uint32_t code = 0; code <= 0x10FFFF; ++code) {
        const std::string text = encode(code);
        const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
        const int against_invalid = stricmp_utf8_ex(text.data(), text.size(), invalid.data(), invalid.size());
        const int against_max = stricmp_utf8_ex(text.data(), text.size(), max_code.data(), max_code.size());
        const int against_self = stricmp_utf8_ex(text.data(), text.size(), text.data(), text.size());
        // A surrogate's lead byte ED is below the F4 that starts U+10FFFF, so plain byte order
        // would put it first; a positive result shows that it was ranked as invalid bytes. For
        // other codes the comparison with U+10FFFF is only reported, not checked.
        if (surrogate ? against_max <= 0 : (against_invalid >= 0 || against_self != 0)) {
            // Does not end the test, so one run reports each code that fails.
            ADD_FAILURE() << "U+" << std::hex << code << ": vs FF " << against_invalid << ", vs U+10FFFF "
                          << against_max << ", vs itself " << against_self;
        }
    }
}

} // namespace
