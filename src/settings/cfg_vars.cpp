/*
 * Saves and loads the payloads of boolean and text settings. Both readers fill a local first and
 * assign m_value last, so a read that throws leaves the old value in place.
 */
#include "settings/cfg_int.h"
#include "settings/cfg_string.h"

void cfg_int_t<bool>::get_data_raw(stream_writer& sink, abort_callback& abort)
{
    const std::uint8_t byte = m_value ? 0x01 : 0x00;
    sink.write(&byte, 1, abort);
}

void cfg_int_t<bool>::set_data_raw(stream_reader& source, std::size_t, abort_callback& abort)
{
    std::uint8_t byte = 0;
    source.read_object(&byte, 1, abort);
    m_value = byte != 0;
}

void cfg_string::get_data_raw(stream_writer& sink, abort_callback& abort)
{
    sink.write(m_value.data(), m_value.size(), abort);
}

void cfg_string::set_data_raw(stream_reader& source, std::size_t, abort_callback& abort)
{
    // The payload's end is the only end mark, so read in chunks until a short read.
    constexpr std::size_t chunk = 256;
    std::string collected;
    char buffer[chunk];
    for (;;) {
        const std::size_t delivered = source.read(buffer, chunk, abort);
        collected.append(buffer, delivered);
        // A 300-byte payload arrives as 256 and 44 bytes; one of exactly 256 takes a second read,
        // which delivers 0 and ends the loop.
        if (delivered < chunk)
            break;
    }
    m_value = std::move(collected);
}
