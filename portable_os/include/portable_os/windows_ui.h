#pragma once

// The part of the Win32 window system the component and the stand-in player use, by its Win32
// names: the real one on Windows, the portable stand-in (portable_os/, libportable_ui)
// elsewhere.
#ifdef _WIN32
#include <windows.h>
#else
#include "portable_os/portable_ui.h"
#endif
