#pragma once

#include <cstdint>

#include "host/guid.h"
#include "host/service_ptr.h"

// The host's service access object, handed to the module's export. The host keeps it alive
// for as long as the module is loaded. Main thread only.
class foobar2000_api {
public:
    // Number of registered instances of the service class `class_guid`.
    virtual std::uint32_t service_count(const GUID& class_guid) = 0;
    // Stores a new reference to instance `index` of the class in `out` (releasing what it held)
    // and returns true; returns false and leaves `out` when there is no such instance. The
    // stored pointer is the service_base of the class's interface.
    virtual bool service_instance(const GUID& class_guid, std::uint32_t index, service_ptr& out) = 0;

protected:
    ~foobar2000_api() = default;
};
