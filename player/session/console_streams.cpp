#include "session/console_streams.h"

#ifdef _WIN32
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "text/quoted_text.h"
#include "text/window_text.h"
#endif

namespace console_streams {

#ifdef _WIN32
namespace {

// Held lines are written at a flush, or once they grow past this, so that output nobody flushes
// does not pile up.
constexpr std::size_t most_held = 64 * 1024;

// Writes all of `text` through `write` (WriteConsoleW's or WriteFile's form): one call, and more
// only where the system takes part of it. False once a call fails or takes nothing.
template <class Text, class Write> bool write_all(const Text& text, Write write)
{
    for (std::size_t done = 0; done < text.size();) {
        DWORD count = 0;
        if (!write(text.data() + done, static_cast<DWORD>(text.size() - done), &count) || count == 0)
            return false;
        done += count;
    }
    return true;
}

class console_writer final : public std::streambuf {
public:
    explicit console_writer(HANDLE handle) : m_handle(handle)
    {
        DWORD mode = 0;
        m_console = GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
    }

    // What is left of a last line, at the process's exit.
    void write_rest()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        write_held(m_held.size());
    }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char one = traits_type::to_char_type(c);
        return xsputn(&one, 1) == 1 ? c : traits_type::eof();
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_held.append(text, static_cast<std::size_t>(count));
        if (m_held.size() > most_held && !write_held(whole_lines()))
            return 0;
        return count;
    }

    // std::cerr flushes after each insertion: only whole lines go, the rest waits for its end.
    int sync() override
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        return write_held(whole_lines()) ? 0 : -1;
    }

private:
    // The length of the held lines that are whole; all that is held when one line alone grows
    // past most_held, but a UTF-8 character cut at its end.
    std::size_t whole_lines() const
    {
        const std::size_t end = m_held.rfind('\n');
        if (end != std::string::npos)
            return end + 1;
        return m_held.size() > most_held ? window_text::complete_utf8_length(m_held) : 0;
    }

    // Writes the first `length` bytes held, in one write (more only where the system takes
    // part of it), and drops them.
    bool write_held(std::size_t length)
    {
        if (length == 0)
            return true;
        const std::string_view text(m_held.data(), length);
        bool written = false;
        if (m_console) {
            const window_text::wide_string wide = window_text::widen(escape_invalid_utf8(text));
            written = write_all(wide, [this](const wchar_t* units, DWORD count, DWORD* done) {
                return WriteConsoleW(m_handle, units, count, done, nullptr);
            });
        } else {
            std::string lines;
            lines.reserve(text.size() + text.size() / 16);
            for (const char c : text) {
                if (c == '\n')
                    lines += '\r';
                lines += c;
            }
            written = write_all(lines, [this](const char* bytes, DWORD count, DWORD* done) {
                return WriteFile(m_handle, bytes, count, done, nullptr);
            });
        }
        m_held.erase(0, length);
        return written;
    }

    HANDLE m_handle;
    bool m_console = false;
    std::mutex m_lock;
    std::string m_held;
};

// The writers attach() made; written out at the exit and never deleted, since the streams are
// written to until the process's very end.
std::vector<console_writer*> g_attached;

void write_the_rest()
{
    for (console_writer* writer : g_attached)
        writer->write_rest();
}

bool is_console(HANDLE handle)
{
    DWORD mode = 0;
    return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

void attach_to(std::ostream& stream, DWORD which, bool also_files)
{
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || (!also_files && !is_console(handle)))
        return;
    stream.flush();
    auto* writer = new console_writer(handle);
    g_attached.push_back(writer);
    stream.rdbuf(writer);
}

} // namespace

std::unique_ptr<std::streambuf> line_writer(void* handle)
{
    return std::make_unique<console_writer>(static_cast<HANDLE>(handle));
}
#endif

void attach()
{
#ifdef _WIN32
    attach_to(std::cout, STD_OUTPUT_HANDLE, false);
    attach_to(std::cerr, STD_ERROR_HANDLE, true);
    std::atexit(write_the_rest);
#endif
}

} // namespace console_streams
