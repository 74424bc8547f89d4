#include "profile/windows_write.h"

#include <algorithm>

namespace windows_write {

DWORD write_all(HANDLE file, std::string_view bytes)
{
    // WriteFile takes a 32-bit count; a part at a time keeps every count well inside it.
    constexpr std::size_t most = 1u << 30;
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto part = static_cast<DWORD>(std::min(bytes.size(), most));
        if (!WriteFile(file, bytes.data(), part, &written, nullptr))
            return GetLastError();
        // A disk file takes at least a byte or says why not; anything else must not loop forever.
        if (written == 0)
            return ERROR_WRITE_FAULT;
        bytes.remove_prefix(written);
    }
    return 0;
}

} // namespace windows_write
