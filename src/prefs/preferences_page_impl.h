#pragma once

#include "host/exceptions.h"
#include "host/preferences_page.h"
#include "host/preferences_page_v3.h"
#include "prefs/preferences_page_instance_impl.h"
#include "prefs/window_service_impl_t.h"

// A preferences page whose instances are dialogs of class T (see CPref). The derived class
// gives the page's name, identities and help link.
template <class T> class preferences_page_impl : public preferences_page_v3 {
public:
    // Every page registers under the base class, whichever interface version it implements.
    static constexpr GUID class_guid = preferences_page::class_guid;

    window_handle create(window_handle) override { throw pfc::exception_not_implemented(); }

    service_ptr_t<preferences_page_instance> instantiate(
        window_handle parent, const service_ptr_t<preferences_page_callback>& callback) override
    {
        auto* instance = new window_service_impl_t<preferences_page_instance_impl<T>>(callback);
        // Held from here on, so a failed creation frees the instance on the way out.
        service_ptr_t<preferences_page_instance> held(instance);
        instance->create_window(parent);
        return held;
    }

protected:
    ~preferences_page_impl() = default;
};
