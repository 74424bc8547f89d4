#include "prefs/module_instance.h"

#include "prefs/pref_dialog_template.h"

namespace {
#ifdef _WIN32
// Any object of ours identifies the module whose image holds it.
const char g_module_marker = 0;
#else
constexpr const platform::dialog_template* g_dialogs[] = {&pref_dialog::dialog};
HINSTANCE__ g_module{g_dialogs};
#endif
} // namespace

HINSTANCE component_module_instance() noexcept
{
#ifdef _WIN32
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&g_module_marker), &module);
    return module;
#else
    return &g_module;
#endif
}
