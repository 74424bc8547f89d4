#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/exceptions.h"
#include "host/stream_reader.h"
#include "host/stream_writer.h"

// Byte streams over memory: the form in which a host hands stored bytes to a component and
// collects what it writes. The reader never reads past its bytes. Neither is thread-safe; each
// belongs to the code that creates it.
class memory_reader final : public stream_reader {
public:
    // The bytes are borrowed and must outlive the reader.
    memory_reader(const void* data, std::size_t size) noexcept
        : m_data(static_cast<const std::uint8_t*>(data)), m_size(size)
    {
    }
    explicit memory_reader(const std::vector<std::uint8_t>& data) noexcept : memory_reader(data.data(), data.size()) {}
    // A temporary would be gone before the first read.
    explicit memory_reader(std::vector<std::uint8_t>&&) = delete;

    std::size_t read(void* buffer, std::size_t size, abort_callback&) override
    {
        const std::size_t left = m_size - m_position;
        const std::size_t delivered = size < left ? size : left;
        if (delivered)
            std::memcpy(buffer, m_data + m_position, delivered);
        m_position += delivered;
        return delivered;
    }

    void read_object(void* buffer, std::size_t size, abort_callback& abort) override
    {
        if (m_size - m_position < size)
            throw exception_io_data_truncation();
        read(buffer, size, abort);
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

// Keeps everything written; write throws std::bad_alloc when the memory runs out.
class memory_writer final : public stream_writer {
public:
    void write(const void* buffer, std::size_t size, abort_callback&) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        m_data.insert(m_data.end(), bytes, bytes + size);
    }

    // Everything written so far, owned by the writer.
    const std::vector<std::uint8_t>& data() const noexcept { return m_data; }

private:
    std::vector<std::uint8_t> m_data;
};
