/*
 * Gathers written bytes in memory: each write appends its bytes after the earlier ones, in call
 * order, and nothing clears them while the object lives.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "host/stream_writer.h"

// Keeps everything written, for checking what the component stores.
class collecting_writer final : public stream_writer {
public:
    void write(const void* buffer, std::size_t size, abort_callback&) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        m_bytes.insert(m_bytes.end(), bytes, bytes + size);
    }

    const std::vector<std::uint8_t>& bytes() const noexcept { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};
