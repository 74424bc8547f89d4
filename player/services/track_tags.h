#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A track's tags in one block of bytes: per field its name, then its values, each with a zero
// byte after it so that the host can hand them out as C strings. A library of a million tracks
// holds one such block per track instead of a string object per name and per value, which cost
// ten times the bytes of the tags themselves. Values may hold any byte, zero included: each is
// stored with its length.
class track_tags {
public:
    using tag = std::pair<std::string, std::vector<std::string>>;
    // A field with one value, as views: what a device's database gives, packed with no string
    // made for each.
    using single_value = std::pair<std::string_view, std::string_view>;

    track_tags() = default;
    track_tags(const std::vector<tag>& tags);
    explicit track_tags(std::span<const single_value> fields);
    // Fields as a line lists them, a name given again adding a value to its first field: what
    // the profile reads, packed with no string made for each.
    static track_tags grouped(std::span<const single_value> fields);
    track_tags(std::initializer_list<tag> tags) : track_tags(std::vector<tag>(tags)) {}

    // Calls field(name, value_count) for each field and then value(name, value) for each of its
    // values, in order; names and values are zero-terminated views into the block.
    template <class Field, class Value> void for_each(Field field, Value value) const
    {
        std::size_t at = 0;
        while (at < m_size) {
            const std::string_view name = read_text(at);
            std::size_t count = read_number(at);
            field(name, count);
            for (; count > 0; --count)
                value(name, read_text(at));
        }
    }

    std::vector<tag> list() const;
    bool empty() const noexcept { return m_size == 0; }

    track_tags(const track_tags& other);
    track_tags& operator=(const track_tags& other);
    track_tags(track_tags&& other) noexcept = default;
    track_tags& operator=(track_tags&& other) noexcept = default;

    friend bool operator==(const track_tags& a, const track_tags& b) noexcept { return a.bytes() == b.bytes(); }

private:
    // Takes the packed form as its block.
    void adopt(std::string_view bytes);
    std::string_view bytes() const noexcept { return {m_bytes.get(), m_size}; }
    // Inline for the one-byte case: every info read walks the block.
    std::size_t read_number(std::size_t& at) const
    {
        const auto first = static_cast<unsigned char>(m_bytes[at]);
        if (first < 0x80) {
            ++at;
            return first;
        }
        return read_long_number(at);
    }
    std::size_t read_long_number(std::size_t& at) const;
    std::string_view read_text(std::size_t& at) const
    {
        const std::size_t length = read_number(at);
        const std::string_view text(m_bytes.get() + at, length);
        at += length + 1;
        return text;
    }

    // Half the size of a std::string: a library holds one of these per track, twice over while
    // the profile is read in.
    std::unique_ptr<char[]> m_bytes;
    std::uint32_t m_size = 0;
};
