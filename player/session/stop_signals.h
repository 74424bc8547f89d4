#pragma once

#include <string>

// The ways people end a program, taken as a request to end the session: SIGTERM, SIGINT and
// SIGHUP, and on Windows the console's Ctrl-C, Ctrl-Break and close events. The session then
// ends as after a failed output (no further line runs, the module quits, the profile is saved)
// and the player exits with 128 plus the signal's number.
namespace stop_signals {

// Ctrl-C, Ctrl-Break and the console's close are counted as SIGINT, SIGBREAK (21) and SIGHUP
// (1), the signals a POSIX system sends in their place.
inline constexpr int console_closed = 1;

// Installs the handlers, once, on the main thread. A signal that the process was started to
// ignore stays ignored (as under nohup). The first signal taken is kept; the handlers then give
// way to the system's, so a second one ends the process at once.
void install();

// The number of the first signal taken since install(), or 0.
int taken() noexcept;

// The signal as the user knows it: "SIGTERM", "Ctrl-C", ...
std::string name(int number);

#ifdef _WIN32
// The event set when a signal is taken (a HANDLE), null before install(): what a blocked read
// waits on beside its input.
void* stop_event() noexcept;
#else
// The read end of a pipe that the handler writes to, -1 before install(): what a blocked read
// polls beside its input, so that a poll begun just before the signal wakes too.
int wake_descriptor() noexcept;
#endif

#ifdef _WIN32
// The console handler that install() registers, for a test to call as the system does (on a
// thread of its own): true when it took the event, false when it leaves it to the system's.
bool take_console_event(unsigned long type) noexcept;
#endif

} // namespace stop_signals
