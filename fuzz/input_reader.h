#pragma once

#include <cstdint>
#include <cstring>

#include "host/exceptions.h"
#include "host/stream_reader.h"

// The fuzzer's input as the byte source a host's store hands the component: it delivers what
// is asked while bytes remain and never reads past the input.
class input_reader final : public stream_reader {
public:
    input_reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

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
