#pragma once

#include <cstddef>
#include <optional>

// A full disk on Windows, for a test program that compiles full_disk.cpp: that file holds the
// program's own windows_write::write_all, linked in place of the player's, the one call through
// which the player writes its files. No small file system can be mounted everywhere to fill one.
namespace full_disk {

// Bytes the disk still takes, across all writes; none set: as many as the real disk does. A write
// takes what fits, then fails as a full disk does (ERROR_DISK_FULL).
extern std::optional<std::size_t> room;

} // namespace full_disk
