#pragma once

#include <cstddef>

#include "host/abort_callback.h"

// A byte sink. Operations may throw the host's I/O errors.
class stream_writer {
public:
    // Writes all `size` bytes of `buffer`.
    virtual void write(const void* buffer, std::size_t size, abort_callback& abort) = 0;

protected:
    ~stream_writer() = default;
};
