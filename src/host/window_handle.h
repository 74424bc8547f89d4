#pragma once

// A window of the host's window system, passed across the host boundary as an opaque pointer.
// On Windows it is HWND itself (STRICT handles are pointers to this incomplete struct); on
// other systems it is the portable window system's handle of the same name and shape.
struct HWND__;
using window_handle = HWND__*;
