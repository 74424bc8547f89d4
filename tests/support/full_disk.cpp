/*
 * Writes real bytes up to a budget that successive calls use up, then reports the shortfall as an
 * error.
 */
#include "full_disk.h"

#include <algorithm>

#include "profile/windows_write.h"

std::optional<std::size_t> full_disk::room;

DWORD windows_write::write_all(HANDLE file, std::string_view bytes)
{
    // With room at 10 and 16 bytes given, 10 reach the file, room drops to 0 and ERROR_DISK_FULL
    // is returned.
    const std::size_t fits = full_disk::room ? std::min(*full_disk::room, bytes.size()) : bytes.size();
    DWORD written = 0;
    if (fits > 0 && (!WriteFile(file, bytes.data(), static_cast<DWORD>(fits), &written, nullptr) || written != fits))
        return GetLastError();
    if (full_disk::room)
        *full_disk::room -= fits;
    return fits < bytes.size() ? ERROR_DISK_FULL : 0;
}
