#pragma once

#include <cstddef>

#include "host/abort_callback.h"

// A byte source, owned by whoever hands it over and borrowed for the call it is passed to.
// Operations may throw the host's I/O errors (exception_io and its kin); after one the
// position is unspecified. Main thread only.
class stream_reader {
public:
    // Reads up to `size` bytes into `buffer`, which must hold `size` bytes; returns how many
    // were delivered. Fewer than `size` only at the end, and 0 once the end is reached.
    virtual std::size_t read(void* buffer, std::size_t size, abort_callback& abort) = 0;
    // Reads exactly `size` bytes, or throws exception_io_data_truncation when fewer remain;
    // then nothing is consumed and `buffer` is left as it was.
    virtual void read_object(void* buffer, std::size_t size, abort_callback& abort) = 0;

protected:
    ~stream_reader() = default;
};
