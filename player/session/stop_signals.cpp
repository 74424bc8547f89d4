// The signal handlers, with a POSIX and a Windows backend: the first signal is kept, and what
// waits for input is woken when it comes (see script_reader.cpp).
#include "session/stop_signals.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>

#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace stop_signals {

namespace {

// Lock-free, so that a signal handler may set it.
std::atomic<int> g_taken{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The stop_signals::state the main thread is in, for the handler.
std::atomic<int> g_state{0};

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

bool line_must_stop() noexcept
{
    return g_taken != 0;
}

void enter(state now) noexcept
{
    g_state = static_cast<int>(now);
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

#ifdef _WIN32
void* stop_event() noexcept
{
    return g_stop_event;
}
#else
int wake_descriptor() noexcept
{
    return g_wake[0];
}
#endif

#ifdef _WIN32
bool take_console_event(unsigned long type) noexcept
{
    return on_console_event(type) != FALSE;
}
#endif

} // namespace stop_signals
