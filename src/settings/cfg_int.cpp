/*
 * Writes a boolean setting as one byte and reads it back.
 */
#include "settings/cfg_int.h"

void cfg_int_t<bool>::get_data_raw(stream_writer& sink, abort_callback& abort)
{
    const std::uint8_t byte = m_value ? 0x01 : 0x00;
    sink.write(&byte, 1, abort);
}

void cfg_int_t<bool>::set_data_raw(stream_reader& source, std::size_t, abort_callback& abort)
{
    std::uint8_t byte = 0;
    // Throws before m_value is assigned; bytes after the first stay unread.
    source.read_object(&byte, 1, abort);
    m_value = byte != 0;
}
