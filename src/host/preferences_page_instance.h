#pragma once

#include <cstdint>

#include "host/guid.h"
#include "host/service_base.h"
#include "host/window_handle.h"

// The bits of preferences_page_instance::get_state.
namespace preferences_state {
// The controls hold edits that apply would store.
inline constexpr std::uint32_t changed = 1;
// The host may offer its Reset button.
inline constexpr std::uint32_t resettable = 8;
} // namespace preferences_state

// One shown preferences page, made by preferences_page_v3::instantiate. A counted object: it
// lives while the host holds a reference or its window exists. Main thread only.
class preferences_page_instance : public service_base {
public:
    static constexpr GUID class_guid = {0x6893A996, 0xA816, 0x49FE, {0x82, 0xCE, 0x0C, 0xB8, 0x04, 0xA4, 0xCF, 0xEC}};
    static bool handles_interface(const GUID& guid) noexcept { return guid_equal(guid, class_guid); }

    // A set of preferences_state bits. Does not fail.
    virtual std::uint32_t get_state() = 0;
    // The page's window, owned by the instance; null once the window has been destroyed.
    virtual window_handle get_wnd() = 0;
    // Stores the controls in the settings and notifies the host. Errors of the host's
    // callback pass out.
    virtual void apply() = 0;
    // Notifies the host. Errors of the host's callback pass out.
    virtual void reset() = 0;

protected:
    ~preferences_page_instance() = default;
};
