#pragma once

#include <string>

#include "host/guid.h"

// The GUID in registry form without braces, upper-case hex: "7255E8D0-3FCF-4781-B93B-D06CB88DFAFA".
// Never fails except by std::bad_alloc; any thread.
std::string format_guid(const GUID& g);
