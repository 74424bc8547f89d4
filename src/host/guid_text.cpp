/*
 * Formats a GUID as fixed-width hex text; 32 digits, 4 hyphens and the terminator fill the 37-byte
 * buffer exactly.
 */
#include "host/guid_text.h"

#include <cstdio>

std::string format_guid(const GUID& g)
{
    char text[37];
    std::snprintf(text, sizeof text, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
        static_cast<unsigned long>(g.Data1), static_cast<unsigned>(g.Data2), static_cast<unsigned>(g.Data3), g.Data4[0],
        g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}
