// The session script's reader, with a POSIX and a Windows backend: a read waiting for input
// returns the end of input at once when a stop signal comes.
#include "session/script_reader.h"

#include <atomic>
#include <cstring>
#include <ios>
#include <optional>
#include <string>
#include <utility>

#include "session/stop_signals.h"

#ifdef _WIN32
#include <windows.h>

#include <thread>

#include "text/utf8_path.h"
#include "text/window_text.h"
#include "text/windows_error.h"
#include "text/windows_names.h"
#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace script_reader {

namespace {

constexpr std::size_t buffer_size = 64 * 1024;

bool stop_taken() noexcept
{
    return stop_signals::taken() != 0;
}

#ifdef _WIN32

// A console read in UTF-16 units: what is typed is then UTF-8 whatever the console's code page.
constexpr std::size_t console_units = buffer_size / 4;

// One read at a time on a thread of its own, for a console or a pipe, whose ReadFile blocks
// and cannot be woken: the main thread waits for the read or for a signal, whichever comes
// first. The thread holds its own reference, since after a signal it may still be blocked
// when the reader is gone.
struct threaded_read {
    HANDLE handle = nullptr;
    bool console = false;
    // A high surrogate at the end of a console read, whose low half comes with the next.
    WCHAR held = 0;
    HANDLE wanted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> closing{false};
    char buffer[buffer_size];
    DWORD got = 0;
    DWORD error = 0;

    ~threaded_read()
    {
        CloseHandle(wanted);
        CloseHandle(done);
    }

    void read()
    {
        error = 0;
        got = 0;
        if (!console) {
            if (!ReadFile(handle, buffer, buffer_size, &got, nullptr))
                error = GetLastError();
            return;
        }
        WCHAR wide[console_units + 1];
        // Until a whole character came: a read of one high surrogate alone gives no text yet.
        while (got == 0) {
            std::size_t units = 0;
            if (held != 0)
                wide[units++] = std::exchange(held, WCHAR{0});
            DWORD read_units = 0;
            if (!ReadConsoleW(handle, wide + units, static_cast<DWORD>(console_units - units), &read_units, nullptr)) {
                error = GetLastError();
                return;
            }
            if (read_units == 0)
                return;
            units += read_units;
            const std::size_t whole = window_text::complete_utf16_length(wide, units);
            if (whole < units)
                held = wide[whole];
            // Ctrl-Z typed at the start of a line ends the input, as it does for ReadFile.
            if (whole > 0 && wide[0] == 0x1A)
                return;
            const std::string text = window_text::narrow(wide, whole);
            std::memcpy(buffer, text.data(), text.size());
            got = static_cast<DWORD>(text.size());
        }
    }
};

class handle_reader final : public source {
public:
    handle_reader(HANDLE handle, bool owned) : m_handle(handle), m_owned(owned), m_type(GetFileType(handle))
    {
        DWORD mode = 0;
        m_console = m_type == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
    }
    ~handle_reader() override
    {
        if (m_thread && !m_abandoned) {
            m_thread->closing = true;
            SetEvent(m_thread->wanted);
        }
        // A handle that a blocked read still uses is left to the process's end.
        if (m_owned && !m_abandoned)
            CloseHandle(m_handle);
    }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        while (!stop_taken()) {
            char* data = m_buffer;
            DWORD got = 0;
            DWORD error = 0;
            if (m_type == FILE_TYPE_DISK) {
                if (!ReadFile(m_handle, m_buffer, buffer_size, &got, nullptr))
                    error = GetLastError();
            } else if (!read_on_thread(data, got, error)) {
                break;
            }
            if (m_type == FILE_TYPE_CHAR && (got == 0 || error == ERROR_OPERATION_ABORTED)) {
                // Ctrl-C ends a console read early, before its handler has run: give it time.
                const HANDLE stop_event = stop_signals::stop_event();
                if (stop_event && WaitForSingleObject(stop_event, 200) == WAIT_OBJECT_0)
                    break;
                if (error == ERROR_OPERATION_ABORTED)
                    continue;
            }
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF || (error == 0 && got == 0))
                return traits_type::eof();
            if (error != 0)
                read_failed(windows_error::text(error));
            setg(data, data, data + got);
            return traits_type::to_int_type(*data);
        }
        return traits_type::eof();
    }

private:
    // False when a signal came first.
    bool read_on_thread(char*& data, DWORD& got, DWORD& error)
    {
        if (!m_thread) {
            m_thread = std::make_shared<threaded_read>();
            m_thread->handle = m_handle;
            m_thread->console = m_console;
            std::thread([request = m_thread] {
                while (WaitForSingleObject(request->wanted, INFINITE) == WAIT_OBJECT_0 && !request->closing) {
                    request->read();
                    SetEvent(request->done);
                }
            }).detach();
        }
        SetEvent(m_thread->wanted);
        const HANDLE stop_event = stop_signals::stop_event();
        const HANDLE waits[] = {m_thread->done, stop_event};
        const DWORD woken = WaitForMultipleObjects(stop_event ? 2 : 1, waits, FALSE, INFINITE);
        if (woken != WAIT_OBJECT_0) {
            m_abandoned = true;
            return false;
        }
        data = m_thread->buffer;
        got = m_thread->got;
        error = m_thread->error;
        return true;
    }

    HANDLE m_handle;
    bool m_owned;
    DWORD m_type;
    bool m_console = false;
    std::shared_ptr<threaded_read> m_thread;
    bool m_abandoned = false;
    char m_buffer[buffer_size];
};

#else

class descriptor_reader final : public source {
public:
    descriptor_reader(int fd, bool owned) : m_fd(fd), m_owned(owned) {}
    ~descriptor_reader() override
    {
        if (m_owned)
            close(m_fd);
    }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        while (!stop_taken()) {
            const int wake = stop_signals::wake_descriptor();
            pollfd watched[] = {{m_fd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (poll(watched, wake >= 0 ? 2 : 1, -1) < 0) {
                if (errno == EINTR)
                    continue;
                read_failed(std::strerror(errno));
            }
            if (stop_taken() || watched[0].revents == 0)
                continue;
            const ssize_t got = read(m_fd, m_buffer, buffer_size);
            if (got > 0) {
                setg(m_buffer, m_buffer, m_buffer + got);
                return traits_type::to_int_type(*m_buffer);
            }
            if (got == 0)
                return traits_type::eof();
            if (errno != EINTR && errno != EAGAIN)
                read_failed(std::strerror(errno));
        }
        return traits_type::eof();
    }

private:
    int m_fd;
    bool m_owned;
    char m_buffer[buffer_size];
};

#endif

} // namespace

void source::read_failed(std::string reason)
{
    m_failure = std::move(reason);
    throw std::ios_base::failure("reading the script: " + m_failure);
}

std::unique_ptr<source> open_script(const std::filesystem::path* path, std::string* reason)
{
    const auto refused = [reason](std::string why) {
        if (reason)
            *reason = std::move(why);
        return nullptr;
    };
#ifdef _WIN32
    if (!path)
        return std::make_unique<handle_reader>(GetStdHandle(STD_INPUT_HANDLE), false);
    const HANDLE file = CreateFileW(path->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Windows reports a name it cannot hold only as not found.
        if (std::optional<std::string> name = windows_names::refusal(path_to_utf8(*path)))
            return refused(*std::move(name));
        return refused(windows_error::text(code));
    }
    return std::make_unique<handle_reader>(file, true);
#else
    if (!path)
        return std::make_unique<descriptor_reader>(STDIN_FILENO, false);
    const int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return refused(std::strerror(errno));
    return std::make_unique<descriptor_reader>(fd, true);
#endif
}

} // namespace script_reader
