/*
 * Turns the stored bytes of settings into records and back. The walker makes sure that key, length
 * and payload fit into the bytes left before it hands a record to the visitor. Reading and writing
 * integers byte by byte keeps the stored form independent of the machine's own byte order.
 */
#include "host/config_framing.h"

#include <cstring>

namespace {

constexpr std::size_t key_size = 16;
constexpr std::size_t length_size = config_record_header_size - key_size;

// Starts at the highest byte, so each shift makes room for the next lower one: bytes 34 12 with
// width 2 give 0x12, then 0x1234.
std::uint32_t little_endian(const std::uint8_t* at, int width) noexcept
{
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}

void put_little_endian(std::uint8_t* at, std::uint32_t value, int width) noexcept
{
    for (int i = 0; i < width; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The key in memory order, whatever the byte order of this machine.
GUID read_key(const std::uint8_t* at) noexcept
{
    GUID key{};
    key.Data1 = little_endian(at, 4);
    key.Data2 = static_cast<std::uint16_t>(little_endian(at + 4, 2));
    key.Data3 = static_cast<std::uint16_t>(little_endian(at + 6, 2));
    std::memcpy(key.Data4, at + 8, sizeof key.Data4);
    return key;
}

} // namespace

config_framing walk_config_records(
    const std::uint8_t* data, std::size_t size, const std::function<void(const config_record&)>& visit)
{
    config_framing framing;
    while (framing.whole < size) {
        const std::size_t left = size - framing.whole;
        if (left < key_size) {
            framing.fault = config_framing_fault::cut_in_key;
            break;
        }
        if (left < key_size + length_size) {
            framing.fault = config_framing_fault::cut_in_length;
            break;
        }
        const std::uint8_t* at = data + framing.whole;
        const std::uint32_t length = little_endian(at + key_size, 4);
        // The check above guarantees that this subtraction can't wrap, and no sum with a huge
        // stored length can overflow. With 30 bytes left, a length of 10 fits and 11 ends the
        // walk.
        if (length > left - key_size - length_size) {
            framing.fault = config_framing_fault::payload_past_end;
            break;
        }
        visit({read_key(at), framing.whole + key_size + length_size, length});
        framing.whole += key_size + length_size + length;
    }
    return framing;
}

void write_config_record_header(std::uint8_t* at, const GUID& key, std::uint32_t size) noexcept
{
    put_little_endian(at, key.Data1, 4);
    put_little_endian(at + 4, key.Data2, 2);
    put_little_endian(at + 6, key.Data3, 2);
    std::memcpy(at + 8, key.Data4, sizeof key.Data4);
    put_little_endian(at + key_size, size, length_size);
}
