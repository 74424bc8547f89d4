/*
 * Packs a track's fields into one block and reads them back. Each field is its name, a count of
 * values and the values; each text is a length, its bytes and a zero byte. The constructor from a
 * tag vector builds the block in a string and copies it, while the two span forms compute the
 * exact size first and then write through a pointer, so their sizing and writing passes must agree
 * byte for byte. Equality compares blocks, so the order of fields and values counts.
 */
#include "services/track_tags.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

// Numbers take seven bits a byte, the high bit set on every byte but the last: a length below
// 128, as nearly every tag's is, costs one byte.
void write_number(std::string& out, std::size_t n)
{
    // The lowest seven bits go first: 300 becomes 0xAC 0x02.
    while (n >= 0x80) {
        out.push_back(static_cast<char>(0x80 | (n & 0x7F)));
        n >>= 7;
    }
    out.push_back(static_cast<char>(n));
}

void write_text(std::string& out, std::string_view text)
{
    write_number(out, text.size());
    out.append(text);
    out.push_back('\0');
}

// Must count exactly the bytes write_number() produces, since blocks are allocated from this sum:
// 1 for 127, 2 for 128.
std::size_t number_size(std::size_t n)
{
    std::size_t size = 1;
    for (; n >= 0x80; n >>= 7)
        ++size;
    return size;
}

char* write_number(char* out, std::size_t n)
{
    while (n >= 0x80) {
        *out++ = static_cast<char>(0x80 | (n & 0x7F));
        n >>= 7;
    }
    *out++ = static_cast<char>(n);
    return out;
}

char* write_text(char* out, std::string_view text)
{
    out = write_number(out, text.size());
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty())
        std::memcpy(out, text.data(), text.size());
    out += text.size();
    *out++ = '\0';
    return out;
}

} // namespace

// Starts again at the number's first byte, since read_number() leaves `at` there when the high bit
// is set. 0xAC 0x02 gives 44 | 2 << 7, which is 300.
std::size_t track_tags::read_long_number(std::size_t& at) const
{
    std::size_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto next = static_cast<unsigned char>(m_bytes[at++]);
        n |= static_cast<std::size_t>(next & 0x7F) << shift;
        if (next < 0x80)
            return n;
    }
}

track_tags::track_tags(const std::vector<tag>& tags)
{
    // Names are not merged here: a name listed twice stays two fields, and a field without values
    // keeps its name with a count of 0.
    std::string bytes;
    for (const auto& [name, values] : tags) {
        write_text(bytes, name);
        write_number(bytes, values.size());
        for (const std::string& value : values)
            write_text(bytes, value);
    }
    adopt(bytes);
}

track_tags::track_tags(std::span<const single_value> fields)
{
    // Sized first and written in place: an import packs one of these per play it delivers.
    std::size_t size = 0;
    // The 2 is the name's zero byte and the one-byte count of 1. For "title" and "Go" the sum is 1
    // + 5 + 2 + 1 + 2 + 1 = 12.
    for (const auto& [name, value] : fields)
        size += number_size(name.size()) + name.size() + 2 + number_size(value.size()) + value.size() + 1;
    // m_size has 32 bits, so a larger size would be cut short by the cast below. Where size_t is
    // no wider, the test could not be true.
    if constexpr (sizeof(std::size_t) > sizeof(std::uint32_t)) {
        if (size > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("a track's tags exceed 4 GiB");
    }
    if (size == 0)
        return;
    m_bytes = std::make_unique_for_overwrite<char[]>(size);
    m_size = static_cast<std::uint32_t>(size);
    char* out = m_bytes.get();
    for (const auto& [name, value] : fields) {
        out = write_text(out, name);
        out = write_number(out, 1);
        out = write_text(out, value);
    }
}

// Fields come out in the order their names first appear: artist=A, title=T, artist=B packs as
// artist with A and B, then title with T.
track_tags track_tags::grouped(std::span<const single_value> fields)
{
    // A line holds a handful of fields: the names are compared pairwise rather than hashed.
    const auto first_of = [&](std::size_t i) {
        std::size_t first = 0;
        // Ends at i at the latest, where the name equals itself.
        while (fields[first].first != fields[i].first)
            ++first;
        return first;
    };
    std::size_t size = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& [name, value] = fields[i];
        if (first_of(i) == i) {
            std::size_t count = 0;
            // Counting can start at i, because no earlier field has this name.
            for (std::size_t j = i; j < fields.size(); ++j)
                count += fields[j].first == name ? 1U : 0U;
            size += number_size(name.size()) + name.size() + 1 + number_size(count);
        }
        size += number_size(value.size()) + value.size() + 1;
    }
    track_tags tags;
    if constexpr (sizeof(std::size_t) > sizeof(std::uint32_t)) {
        if (size > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("a track's tags exceed 4 GiB");
    }
    if (size == 0)
        return tags;
    tags.m_bytes = std::make_unique_for_overwrite<char[]>(size);
    tags.m_size = static_cast<std::uint32_t>(size);
    char* out = tags.m_bytes.get();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // A repeated name was already written, with all its values, at its first field.
        if (first_of(i) != i)
            continue;
        const std::string_view name = fields[i].first;
        std::size_t count = 0;
        for (std::size_t j = i; j < fields.size(); ++j)
            count += fields[j].first == name ? 1U : 0U;
        out = write_text(out, name);
        out = write_number(out, count);
        for (std::size_t j = i; j < fields.size(); ++j) {
            if (fields[j].first == name)
                out = write_text(out, fields[j].second);
        }
    }
    return tags;
}

// Copies the bytes into a block of its own, so the caller's buffer may go afterwards. An empty
// form allocates nothing and leaves the block null, as in a default-constructed object.
void track_tags::adopt(std::string_view bytes)
{
    if constexpr (sizeof(std::size_t) > sizeof(std::uint32_t)) {
        if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("a track's tags exceed 4 GiB");
    }
    m_size = static_cast<std::uint32_t>(bytes.size());
    if (m_size != 0) {
        m_bytes = std::make_unique_for_overwrite<char[]>(m_size);
        std::memcpy(m_bytes.get(), bytes.data(), m_size);
    }
}

track_tags::track_tags(const track_tags& other) : m_size(other.m_size)
{
    if (m_size != 0) {
        m_bytes = std::make_unique_for_overwrite<char[]>(m_size);
        std::memcpy(m_bytes.get(), other.m_bytes.get(), m_size);
    }
}

track_tags& track_tags::operator=(const track_tags& other)
{
    // The copy is complete before it is moved in, so a failed allocation leaves this object as it
    // was.
    if (this != &other)
        *this = track_tags(other);
    return *this;
}

std::vector<track_tags::tag> track_tags::list() const
{
    std::vector<tag> tags;
    // for_each() reports a field before its values, so tags.back() is the field that each value
    // belongs to.
    for_each(
        [&](std::string_view name, std::size_t) {
            tags.push_back({std::string(name), {}});
        },
        [&](std::string_view, std::string_view value) { tags.back().second.emplace_back(value); });
    return tags;
}
