#pragma once

// A Windows console shows UTF-16 text written with WriteConsoleW whatever its code page, but
// reads the bytes of a plain write in its code page (437 on a US system), which garbles every
// UTF-8 name. The player's texts are UTF-8.
namespace console_streams {

// On Windows, std::cout and std::cerr each write through WriteConsoleW when their standard
// handle is a console; to a file or a pipe they write UTF-8 bytes as before. Elsewhere nothing
// changes. Once, at the start of main.
void attach();

} // namespace console_streams
