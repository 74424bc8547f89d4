#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The framing the reader helpers answer in: little-endian numbers and texts behind their length.
namespace reader_records {

inline void put(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline void put_text(std::string& out, std::string_view text)
{
    put(out, text.size(), 4);
    out.append(text);
}

// Reads little-endian values and texts off the front of a view, failing past its end.
class cursor {
public:
    explicit cursor(std::string_view bytes) : m_bytes(bytes) {}

    bool empty() const noexcept { return m_bytes.empty(); }
    std::size_t size() const noexcept { return m_bytes.size(); }
    std::optional<std::uint64_t> number(std::size_t width)
    {
        if (m_bytes.size() < width)
            return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value |= std::uint64_t{static_cast<unsigned char>(m_bytes[i])} << (8 * i);
        m_bytes.remove_prefix(width);
        return value;
    }
    std::optional<std::string_view> bytes(std::uint64_t count)
    {
        if (m_bytes.size() < count)
            return std::nullopt;
        const auto length = static_cast<std::size_t>(count);
        const std::string_view taken = m_bytes.substr(0, length);
        m_bytes.remove_prefix(length);
        return taken;
    }
    // A text as put_text wrote it.
    std::optional<std::string_view> text()
    {
        const auto length = number(4);
        return length ? bytes(*length) : std::nullopt;
    }

private:
    std::string_view m_bytes;
};

} // namespace reader_records
