// Feeds arbitrary payloads to the boolean and text readers, as the store hands them over, and
// checks what each makes of it and writes back.
#include <cstdint>
#include <string_view>

#include "host/exceptions.h"
#include "host/memory_streams.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    abort_callback_dummy abort;

    // The boolean takes the first byte; an empty payload fails and keeps the value.
    for (const bool before : {false, true}) {
        ipod_scrobble = before;
        memory_reader source(data, size);
        bool truncated = false;
        try {
            ipod_scrobble.set_data_raw(source, size, abort);
        } catch (const exception_io_data_truncation&) {
            truncated = true;
        }
        if (truncated != (size == 0))
            __builtin_trap();
        if (ipod_scrobble.get() != (size == 0 ? before : data[0] != 0))
            __builtin_trap();
        memory_writer sink;
        ipod_scrobble.get_data_raw(sink, abort);
        if (sink.data().size() != 1 || sink.data()[0] != (ipod_scrobble.get() ? 0x01 : 0x00))
            __builtin_trap();
    }

    // The text takes every byte of the payload, and writes exactly those bytes back.
    target_playlist = "Before";
    memory_reader source(data, size);
    target_playlist.set_data_raw(source, size, abort);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (target_playlist.view() != input)
        __builtin_trap();
    memory_writer sink;
    target_playlist.get_data_raw(sink, abort);
    if (std::string_view(reinterpret_cast<const char*>(sink.data().data()), sink.data().size()) != input)
        __builtin_trap();
    return 0;
}
