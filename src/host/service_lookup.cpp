/*
 * Holds the host's access pointer for the module and resolves a class GUID through it, so lookups
 * throw until set_service_access has stored one.
 */
#include "host/service_lookup.h"

#include "host/exceptions.h"

namespace {
foobar2000_api* g_api = nullptr;
}

foobar2000_api* service_access() noexcept
{
    return g_api;
}

void set_service_access(foobar2000_api* api) noexcept
{
    g_api = api;
}

service_ptr lookup_single_service(const GUID& class_guid)
{
    if (!g_api)
        throw exception_service_not_found();
    const std::uint32_t count = g_api->service_count(class_guid);
    if (count == 0)
        throw exception_service_not_found();
    if (count > 1)
        throw exception_service_duplicated();
    service_ptr out;
    // The count is exactly 1 here, so index 0 is the sole instance; a refusal counts as not found.
    if (!g_api->service_instance(class_guid, 0, out))
        throw exception_service_not_found();
    return out;
}
