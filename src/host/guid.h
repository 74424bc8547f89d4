#pragma once

#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <guiddef.h>
#else
// Same layout as the Windows GUID: three little-endian fields and eight bytes.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
#endif

static_assert(sizeof(GUID) == 16);

// GUIDs are compared as 16 raw bytes, never field by field.
inline bool guid_equal(const GUID& a, const GUID& b) noexcept
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
