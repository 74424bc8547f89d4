#include "settings/cfg_string.h"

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
        if (delivered < chunk)
            break;
    }
    m_value = std::move(collected);
}
