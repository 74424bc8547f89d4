#include "session/console_streams.h"

#ifdef _WIN32
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>

#include <windows.h>

#include "text/quoted_text.h"
#include "text/window_text.h"
#endif

namespace console_streams {

#ifdef _WIN32
namespace {

// A stream may be flushed in the middle of a character (std::cerr flushes after each insertion):
// the bytes of a sequence cut short wait for the rest, so that no character is written as two
// halves, each shown as U+FFFD.
class console_writer final : public std::streambuf {
public:
    explicit console_writer(HANDLE console) : m_console(console) { setp(m_buffer, m_buffer + sizeof m_buffer); }

protected:
    int_type overflow(int_type c) override
    {
        if (!write(pending()))
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return write(pending()) ? 0 : -1; }

private:
    std::string_view pending() const { return {pbase(), static_cast<std::size_t>(pptr() - pbase())}; }

    // Writes `text` (the buffer's contents) but a cut tail, which moves to the buffer's start.
    bool write(std::string_view text)
    {
        const std::size_t ready = window_text::complete_utf8_length(text);
        const window_text::wide_string wide = window_text::widen(escape_invalid_utf8(text.substr(0, ready)));
        bool written = true;
        for (std::size_t done = 0; done < wide.size() && written;) {
            DWORD count = 0;
            written =
                WriteConsoleW(m_console, wide.data() + done, static_cast<DWORD>(wide.size() - done), &count, nullptr)
                && count > 0;
            done += count;
        }
        const std::size_t tail = text.size() - ready;
        std::memmove(m_buffer, text.data() + ready, tail);
        setp(m_buffer, m_buffer + sizeof m_buffer);
        pbump(static_cast<int>(tail));
        return written;
    }

    HANDLE m_console;
    char m_buffer[4096];
};

void attach_to(std::ostream& stream, DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return;
    stream.flush();
    // Never deleted: the streams are written to until the process's very end.
    stream.rdbuf(new console_writer(handle));
}

} // namespace
#endif

void attach()
{
#ifdef _WIN32
    attach_to(std::cout, STD_OUTPUT_HANDLE);
    attach_to(std::cerr, STD_ERROR_HANDLE);
#endif
}

} // namespace console_streams
