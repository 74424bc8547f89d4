/*
 * Gives the stream interfaces an in-memory form: the reader walks forward through a vector that
 * its caller owns and must keep alive and unshrunk, and the writer appends to a vector of its own.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/exceptions.h"
#include "host/stream_reader.h"
#include "host/stream_writer.h"

// Byte streams over memory, as the player hands them to the component.
class memory_reader final : public stream_reader {
public:
    explicit memory_reader(const std::vector<std::uint8_t>& data) : m_data(data) {}
    // The reader keeps a reference: a temporary would be gone before the first read.
    explicit memory_reader(std::vector<std::uint8_t>&&) = delete;

    std::size_t read(void* buffer, std::size_t size, abort_callback&) override
    {
        const std::size_t left = m_data.size() - m_position;
        const std::size_t delivered = size < left ? size : left;
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (delivered)
            std::memcpy(buffer, m_data.data() + m_position, delivered);
        m_position += delivered;
        return delivered;
    }

    void read_object(void* buffer, std::size_t size, abort_callback& abort) override
    {
        // Checked before copying, so a truncated read throws with the buffer and the position
        // untouched. Past this check, read delivers exactly size bytes.
        if (m_data.size() - m_position < size)
            throw exception_io_data_truncation();
        read(buffer, size, abort);
    }

private:
    const std::vector<std::uint8_t>& m_data;
    std::size_t m_position = 0;
};

class memory_writer final : public stream_writer {
public:
    void write(const void* buffer, std::size_t size, abort_callback&) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        m_data.insert(m_data.end(), bytes, bytes + size);
    }

    const std::vector<std::uint8_t>& data() const noexcept { return m_data; }

private:
    std::vector<std::uint8_t> m_data;
};
