#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "host/guid.h"

// The framing of stored settings, as the host's store writes it: per record the GUID (16 bytes,
// first three fields little-endian), the payload's length (32-bit little-endian) and the
// payload. Shared by the store's reader and writer and by whoever checks stored bytes before
// handing them to it.

struct config_record {
    GUID key;
    // Where the payload starts in the bytes, and its length.
    std::size_t offset;
    std::uint32_t size;
};

// Why bytes after the last whole record are not one.
enum class config_framing_fault {
    none,
    cut_in_key,
    cut_in_length,
    payload_past_end,
};

struct config_framing {
    // How many bytes from the start are whole records.
    std::size_t whole = 0;
    config_framing_fault fault = config_framing_fault::none;
};

// Calls `visit` for each whole record in order and stops at the first that is not whole:
// nothing after it has a known start. Throws only what `visit` throws.
config_framing walk_config_records(
    const std::uint8_t* data, std::size_t size, const std::function<void(const config_record&)>& visit);

// The bytes in front of each payload: the key and the length.
constexpr std::size_t config_record_header_size = 16 + 4;

// Writes the header of a record of `key` with `size` payload bytes at `at`, which has room for
// config_record_header_size bytes.
void write_config_record_header(std::uint8_t* at, const GUID& key, std::uint32_t size) noexcept;
