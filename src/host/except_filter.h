#pragma once

#include <exception>

#include "host/shared_export.h"

// Exported by the host's shared library. The component's window guard calls this with the
// exception that escaped a dialog message handler. Returns 1 when the host has dealt with it
// and the page should go on (the guard then swallows it), 0 when the guard should let it pass
// on. Does not throw; `error` is the caller's and only read. Main thread only.
SHARED_EXPORT int uExceptFilterProc(std::exception_ptr error) noexcept;
