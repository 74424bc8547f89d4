#pragma once

#include <cstddef>

#include "host/abort_callback.h"

// A byte sink, owned by whoever hands it over and borrowed for the call it is passed to.
// Main thread only.
class stream_writer {
public:
    // Writes all `size` bytes of `buffer`, which stays the caller's. Throws the host's I/O
    // errors (exception_io and its kin) or std::bad_alloc; how much was written then is
    // unspecified.
    virtual void write(const void* buffer, std::size_t size, abort_callback& abort) = 0;

protected:
    ~stream_writer() = default;
};
