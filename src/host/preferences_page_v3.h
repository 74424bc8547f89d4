#pragma once

#include "host/guid.h"
#include "host/preferences_page_callback.h"
#include "host/preferences_page_instance.h"
#include "host/preferences_page_v2.h"
#include "host/service_ptr.h"
#include "host/window_handle.h"

// A page whose windows are instances that report their state to the host.
class preferences_page_v3 : public preferences_page_v2 {
public:
    static constexpr GUID class_guid = {0xD6D0F741, 0x9F17, 0x4DF8, {0x9D, 0x5C, 0x87, 0xF2, 0x8B, 0x1F, 0x0E, 0x64}};
    // This interface first, then the ones it extends.
    static bool handles_interface(const GUID& guid) noexcept
    {
        return guid_equal(guid, class_guid) || preferences_page_v2::handles_interface(guid);
    }

    // A new instance whose window is a child of `parent`; the instance keeps a reference to
    // `callback` (never null) while it lives. The caller receives the only reference. On failure it throws
    // (lookup errors, exception_win32 when the window cannot be made) and nothing is left.
    virtual service_ptr_t<preferences_page_instance> instantiate(
        window_handle parent, const service_ptr_t<preferences_page_callback>& callback) = 0;

protected:
    ~preferences_page_v3() = default;
};
