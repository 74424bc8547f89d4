#pragma once

#include <cstddef>

#include "host/abort_callback.h"

// A byte source. Operations may throw the host's I/O errors.
class stream_reader {
public:
    // Reads up to `size` bytes into `buffer`; returns how many were delivered (0 at the end).
    virtual std::size_t read(void* buffer, std::size_t size, abort_callback& abort) = 0;
    // Reads exactly `size` bytes, or throws exception_io_data_truncation when fewer remain.
    virtual void read_object(void* buffer, std::size_t size, abort_callback& abort) = 0;

protected:
    ~stream_reader() = default;
};
