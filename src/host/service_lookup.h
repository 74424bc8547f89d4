#pragma once

#include "host/foobar2000_api.h"
#include "host/service_ptr.h"

// The access object given to the module's export; null until then.
foobar2000_api* service_access() noexcept;
void set_service_access(foobar2000_api* api) noexcept;

// Looks the class up anew. Throws exception_service_not_found when the host has no instance
// and exception_service_duplicated when it has more than one.
service_ptr lookup_single_service(const GUID& class_guid);

template <class T> service_ptr_t<T> standard_api_create_t()
{
    service_ptr instance = lookup_single_service(T::class_guid);
    service_ptr_t<T> typed;
    typed.attach(static_cast<T*>(instance.detach()));
    return typed;
}
