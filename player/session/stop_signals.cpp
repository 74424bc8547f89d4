// The signal handlers, with a POSIX and a Windows backend: the first signal is kept and what
// waits for input is woken when it comes (see script_reader.cpp), a second is noted, a third
// ends the process at once.
#include "session/stop_signals.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "text/windows_error.h"
#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace stop_signals {

namespace {

// Lock-free, so that a signal handler may use them.
std::atomic<int> g_taken{0};
std::atomic<int> g_count{0};
std::atomic<int> g_state{static_cast<int>(state::starting)};
static_assert(std::atomic<int>::is_always_lock_free);

// The name without allocating, for the handler.
const char* fixed_name(int number) noexcept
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
        return nullptr;
    }
}

// What a third signal leaves, said before the process ends.
const char* unsaved_text() noexcept
{
    switch (static_cast<state>(g_state.load())) {
    case state::starting:
        return ", a third signal: ended at once: nothing was loaded or changed\n";
    case state::running:
        return ", a third signal: ended at once without saving: what the session did since it started (or since its "
               "last "
               "restart) is lost, and the profile is as it was then\n";
    case state::saving:
        return ", a third signal: ended at once during the save: the profile is whole, either as it was before or as "
               "saved, and the next start settles what the save left\n";
    }
    return "\n";
}

constexpr const char noted_text[] = " again: the save goes on; a third signal ends without saving\n";

// What a handler says, "tunetrail-player: " NAME TEXT, in `line`, each line end as the standard
// streams end theirs (CR LF on Windows), cut to the buffer; its length. Made whole before it is
// written, in one write: a second signal's line and a third's, a few milliseconds apart, must
// not come out mixed piece by piece. No allocation, for a signal handler.
std::size_t compose(char (&line)[1024], const char* name, const char* text) noexcept
{
    std::size_t length = 0;
    for (const char* part : {"tunetrail-player: ", name, text}) {
        for (const char* at = part; *at && length + 2 < sizeof line; ++at) {
#ifdef _WIN32
            if (*at == '\n')
                line[length++] = '\r';
#endif
            line[length++] = *at;
        }
    }
    return length;
}

// Counts the signal; returns how many were taken, this one included. The first is kept, and a
// third is left to the caller to end the process. In start-up the first one ends the player
// before anything is loaded, so there is nothing for a later one to hurry or to lose: it counts
// as a first.
int count_signal(int number) noexcept
{
    int none = 0;
    g_taken.compare_exchange_strong(none, number);
    const int count = g_count.fetch_add(1) + 1;
    return static_cast<state>(g_state.load()) == state::starting ? 1 : count;
}

#ifdef _WIN32

HANDLE g_stop_event = nullptr;
HANDLE g_main_thread = nullptr;

// Set once the second signal's line is out. Each event is handled on a thread of its own, so a
// third a moment after the second may run alongside it; it waits for that line before it ends
// the process, so that the user learns of both.
std::atomic<bool> g_noted_written{false};

void write_error(const char* name, const char* text) noexcept
{
    char line[1024];
    const std::size_t length = compose(line, name, text);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
}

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
    const int count = count_signal(number);
    SetEvent(g_stop_event);
    if (count == 2 || (count > 2 && type == CTRL_CLOSE_EVENT)) {
        write_error(fixed_name(number), noted_text);
        g_noted_written = true;
    } else if (count > 2) {
        // A bounded wait: a second's handler that never ends must not keep this one from it.
        for (int waited = 0; !g_noted_written && waited < 1000; ++waited)
            Sleep(1);
        write_error(fixed_name(number), unsaved_text());
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(128 + g_taken.load()));
    }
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

void write_error(const char* name, const char* text) noexcept
{
    char line[1024];
    const std::size_t length = compose(line, name, text);
    (void)!write(STDERR_FILENO, line, length);
}

void take_signal(int number)
{
    const int saved_errno = errno;
    const int count = count_signal(number);
    if (count == 1) {
        if (g_wake[1] >= 0)
            (void)!write(g_wake[1], "", 1);
    } else {
        write_error(fixed_name(number), count == 2 ? noted_text : unsaved_text());
    }
    if (count > 2) {
        // Ended by the signal itself, as if the player had never taken one; it is blocked while
        // this runs and comes as soon as the handler returns. Only this signal's handler goes:
        // one the player was started to ignore stays ignored.
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(number, &fallback, nullptr);
        raise(number);
    }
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
        throw std::runtime_error("installing the console handler: " + windows_error::last());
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

void enter(state now) noexcept
{
    g_state = static_cast<int>(now);
}

int taken() noexcept
{
    return g_taken;
}

bool line_must_stop() noexcept
{
    return g_taken != 0;
}

std::string name(int number)
{
    if (const char* fixed = fixed_name(number))
        return fixed;
    return "signal " + std::to_string(number);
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
