#pragma once

#include <string>

// The ways people end a program, taken as a request to end the session: SIGTERM, SIGINT and
// SIGHUP, and on Windows the console's Ctrl-C, Ctrl-Break and close events. What a signal does
// depends on the state the player is in (the table in examples/README.md):
//
//   state                              first signal              second         third
//   starting: lock taken, waiting      ends; nothing loaded      -              -
//     for the script's first byte      or changed
//   running a line, or waiting for     the line stops at its     noted: the     ends at once;
//     the next one                     next safe point; the      save goes on   standard error
//                                      module quits, the                        says what was
//                                      profile is saved                         not saved
//   saving: the module's quit and      they finish               noted          ends at once
//     flush, the save
//
// The player then exits with 128 plus the first signal's number. A signal that the process was
// started to ignore (as under nohup) stays ignored for the process's whole life.
namespace stop_signals {

// Ctrl-C, Ctrl-Break and the console's close are counted as SIGINT, SIGBREAK (21) and SIGHUP
// (1), the signals a POSIX system sends in their place. The close counts as a first signal
// whatever came before, and the handler holds the system off while the save runs (Windows ends
// the process a few seconds after the event).
inline constexpr int console_closed = 1;

enum class state { starting, running, saving };

// Installs the handlers, once, on the main thread, in the state `starting`.
void install();

// Tells the handlers what the player does now: it decides what a third signal says it left
// unsaved. Main thread only.
void enter(state now) noexcept;

// The number of the first signal taken since install(), or 0.
int taken() noexcept;

// For a long command (a scan, an import), asked at each of its safe points: true once a first
// signal was taken, and from then on. The command then stops there, leaving a state it can
// name, says so in its message ("scan stopped after 3000 files; those kept") and returns
// normally (a stop is not a failed line); the session then runs no further line, quits the
// module and saves. Cheap, lock-free, callable from any thread; false before install().
bool line_must_stop() noexcept;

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
