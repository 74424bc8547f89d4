// The signal handlers and the script's reader, with a POSIX and a Windows backend. What both
// share: the first signal is kept, and a read waiting for input returns at once when it comes.
#include "session/stop_signals.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ios>

#ifdef _WIN32
#include <windows.h>

#include <thread>
#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace stop_signals {

namespace {

constexpr std::size_t buffer_size = 64 * 1024;

// Lock-free, so that a signal handler may set it.
std::atomic<int> g_taken{0};
static_assert(std::atomic<int>::is_always_lock_free);

[[noreturn]] void read_failed(const std::string& reason)
{
    // istream turns the throw into its bad state.
    throw std::ios_base::failure("reading the script: " + reason);
}

#ifdef _WIN32

HANDLE g_stop_event = nullptr;
HANDLE g_main_thread = nullptr;

BOOL WINAPI on_console_event(DWORD type)
{
    int number = 0;
    switch (type) {
    case CTRL_C_EVENT:
        number = SIGINT;
        break;
    case CTRL_BREAK_EVENT:
        number = SIGBREAK;
        break;
    case CTRL_CLOSE_EVENT:
        number = console_closed;
        break;
    default:
        return FALSE;
    }
    int none = 0;
    // A second event goes on to the system's handler, which ends the process at once.
    if (!g_taken.compare_exchange_strong(none, number))
        return FALSE;
    SetEvent(g_stop_event);
    // This runs on a thread of its own. After a close the system ends the process as soon as
    // the handler returns, so it waits for the main thread to save and exit (the system allows
    // a few seconds, then ends the process anyway).
    if (type == CTRL_CLOSE_EVENT)
        WaitForSingleObject(g_main_thread, INFINITE);
    return TRUE;
}

// One read at a time on a thread of its own, for a console or a pipe, whose ReadFile blocks
// and cannot be woken: the main thread waits for the read or for a signal, whichever comes
// first. The thread holds its own reference, since after a signal it may still be blocked
// when the reader is gone.
struct threaded_read {
    HANDLE handle = nullptr;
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
};

class handle_reader final : public std::streambuf {
public:
    handle_reader(HANDLE handle, bool owned) : m_handle(handle), m_owned(owned), m_type(GetFileType(handle)) {}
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
        while (g_taken == 0) {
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
                if (g_stop_event && WaitForSingleObject(g_stop_event, 200) == WAIT_OBJECT_0)
                    break;
                if (error == ERROR_OPERATION_ABORTED)
                    continue;
            }
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF || (error == 0 && got == 0))
                return traits_type::eof();
            if (error != 0)
                read_failed("error " + std::to_string(error));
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
            std::thread([request = m_thread] {
                while (WaitForSingleObject(request->wanted, INFINITE) == WAIT_OBJECT_0 && !request->closing) {
                    request->error = 0;
                    if (!ReadFile(request->handle, request->buffer, buffer_size, &request->got, nullptr))
                        request->error = GetLastError();
                    SetEvent(request->done);
                }
            }).detach();
        }
        SetEvent(m_thread->wanted);
        const HANDLE waits[] = {m_thread->done, g_stop_event};
        const DWORD woken = WaitForMultipleObjects(g_stop_event ? 2 : 1, waits, FALSE, INFINITE);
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
    std::shared_ptr<threaded_read> m_thread;
    bool m_abandoned = false;
    char m_buffer[buffer_size];
};

#else

constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};
// Written by the handler, so that a poll that began just before the signal wakes too.
int g_wake[2] = {-1, -1};

void take_signal(int number)
{
    const int saved_errno = errno;
    int none = 0;
    g_taken.compare_exchange_strong(none, number);
    // A second signal ends the process at once, as if the player had never taken one.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int other : handled)
        sigaction(other, &fallback, nullptr);
    if (g_wake[1] >= 0)
        (void)!write(g_wake[1], "", 1);
    errno = saved_errno;
}

class descriptor_reader final : public std::streambuf {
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
        while (g_taken == 0) {
            pollfd watched[] = {{m_fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
            if (poll(watched, g_wake[0] >= 0 ? 2 : 1, -1) < 0) {
                if (errno == EINTR)
                    continue;
                read_failed(std::strerror(errno));
            }
            if (g_taken != 0 || watched[0].revents == 0)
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

void install()
{
#ifdef _WIN32
    g_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DuplicateHandle(
        GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &g_main_thread, SYNCHRONIZE, FALSE, 0);
    if (!g_stop_event || !g_main_thread || !SetConsoleCtrlHandler(on_console_event, TRUE))
        throw std::runtime_error("installing the console handler: error " + std::to_string(GetLastError()));
#else
    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("installing the signal handlers: ") + std::strerror(errno));
    struct sigaction action = {};
    action.sa_handler = take_signal;
    sigemptyset(&action.sa_mask);
    for (int number : handled)
        sigaddset(&action.sa_mask, number);
    // Every other call restarts as if nothing had come; the script's read is woken by g_wake.
    action.sa_flags = SA_RESTART;
    for (int number : handled) {
        struct sigaction before = {};
        sigaction(number, nullptr, &before);
        if (before.sa_handler != SIG_IGN)
            sigaction(number, &action, nullptr);
    }
#endif
}

int taken() noexcept
{
    return g_taken;
}

std::string name(int number)
{
    switch (number) {
#ifdef _WIN32
    case SIGINT:
        return "Ctrl-C";
    case SIGBREAK:
        return "Ctrl-Break";
    case console_closed:
        return "the console's close";
#else
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
#endif
    case SIGTERM:
        return "SIGTERM";
    default:
        return "signal " + std::to_string(number);
    }
}

std::unique_ptr<std::streambuf> open_script(const std::filesystem::path* path)
{
#ifdef _WIN32
    if (!path)
        return std::make_unique<handle_reader>(GetStdHandle(STD_INPUT_HANDLE), false);
    const HANDLE file = CreateFileW(path->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::make_unique<handle_reader>(file, true);
#else
    if (!path)
        return std::make_unique<descriptor_reader>(STDIN_FILENO, false);
    const int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::make_unique<descriptor_reader>(fd, true);
#endif
}

#ifdef _WIN32
bool take_console_event(unsigned long type) noexcept
{
    return on_console_event(type) != FALSE;
}
#endif

} // namespace stop_signals
