#pragma once

#include <utility>

#include "host/preferences_page_callback.h"
#include "host/preferences_page_instance.h"
#include "host/service_ptr.h"
#include "host/window_handle.h"
#include "prefs/module_instance.h"

// A page instance T (a dialog class with IDD and a preferences_page_instance base) as the host
// sees it: it answers queries for preferences_page_instance only, and makes its window from
// the component's template T::IDD.
template <class T> class preferences_page_instance_impl : public T {
public:
    explicit preferences_page_instance_impl(const service_ptr_t<preferences_page_callback>& callback) noexcept
        : T(callback)
    {
    }

    bool service_query(service_base*& out, const GUID& guid) override
    {
        if (!preferences_page_instance::handles_interface(guid))
            return false;
        service_base* self = static_cast<preferences_page_instance*>(this);
        self->service_add_ref();
        if (service_base* old = std::exchange(out, self))
            old->service_release();
        return true;
    }

    // See platform::dialog_window::create for what it throws.
    void create_window(window_handle parent) { this->create(component_module_instance(), T::IDD, parent); }

protected:
    ~preferences_page_instance_impl() = default;
};
