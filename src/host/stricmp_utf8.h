#pragma once

#include <cstddef>

#include "host/shared_export.h"

// Exported by the host's shared library. Compares two UTF-8 texts of the given byte lengths
// under Unicode simple case folding; 0 when equal, negative or positive otherwise. Invalid
// UTF-8 bytes compare as themselves.
SHARED_EXPORT int stricmp_utf8_ex(const char* a, std::size_t a_length, const char* b, std::size_t b_length) noexcept;
