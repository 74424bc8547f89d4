#pragma once

#include "portable_os/windows_ui.h"

// The module that holds the component's code and its dialog templates: tunetrail.dll, or the
// program the component is linked into. On the portable window system, the component's own
// table of templates.
HINSTANCE component_module_instance() noexcept;
