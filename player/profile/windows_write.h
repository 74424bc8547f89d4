#pragma once

#include <string_view>

#include <windows.h>

// The one call through which the player's files get their bytes on Windows: WriteFile, whose
// error code tells a full disk from any other failure. On a function of its own, in a file of its
// own, so that a test program can link its own in its place and fail a write as a full disk
// does; no small file system can be mounted everywhere to fill one up.
namespace windows_write {

// Writes all of `bytes` to `file`; 0 when every byte was written, else the system's error code.
DWORD write_all(HANDLE file, std::string_view bytes);

} // namespace windows_write
