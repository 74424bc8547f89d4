#pragma once

#include <memory>
#include <streambuf>

// A Windows console shows UTF-16 text written with WriteConsoleW whatever its code page, but
// reads the bytes of a plain write in its code page (437 on a US system), which garbles every
// UTF-8 name. The player's texts are UTF-8. And std::cerr writes each insertion at once, so a
// line written piece by piece could come out mixed with a signal handler's line.
namespace console_streams {

// On Windows, std::cout and std::cerr each write through WriteConsoleW when their standard
// handle is a console, and std::cerr writes to a file or a pipe through WriteFile; each writes a
// whole line at a time, in one write, with CR LF at its end where it is no console (as the C
// runtime ends lines). std::cout to a file or a pipe writes UTF-8 bytes through the C runtime as
// before. Elsewhere nothing changes. Once, at the start of main.
void attach();

#ifdef _WIN32
// The stream buffer attach() gives a stream that writes to `handle` (a console's or not): it
// holds what it is given until a line is whole, and a flush writes the whole lines held, in one
// write. What is left of a last line at the process's exit is written then.
std::unique_ptr<std::streambuf> line_writer(void* handle);
#endif

} // namespace console_streams
