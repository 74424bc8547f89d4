#pragma once

#include <exception>

#include "host/shared_export.h"

// Exported by the host's shared library. The component's window guard calls this with the
// exception that escaped a dialog message handler. Returns 1 when the host has dealt with it
// and the page should go on (the guard then swallows it), 0 when the guard should let it
// pass on. This stand-in host reports the error on stderr and always returns 1.
SHARED_EXPORT int uExceptFilterProc(std::exception_ptr error) noexcept;
