#pragma once

#include "host/guid.h"

// The first three slots of every host object, in this order. Called on the host's main thread.
class service_base {
public:
    // Drops one reference; returns the count left (1 for static single instances).
    virtual int service_release() noexcept = 0;
    // Adds one reference; returns the new count (1 for static single instances).
    virtual int service_add_ref() noexcept = 0;
    // If this object implements the interface `guid`, adds a reference, releases what `out`
    // held, stores itself in `out` and returns true. Otherwise returns false and leaves `out`.
    virtual bool service_query(service_base*& out, const GUID& guid) = 0;

protected:
    // Objects are destroyed through service_release, never through a base pointer.
    ~service_base() = default;
};
