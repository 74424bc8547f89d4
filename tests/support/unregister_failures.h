#pragma once

#include <cstdint>

#include "services/fault_injector.h"

// The ways a listener's unregistration can fail when nothing else comes first: call 1 is the
// lookup of the registry (none found, or two), call 2 the unregistration itself.
struct unregister_failure {
    std::uint64_t call;
    fault_injector::fault kind;
};

inline constexpr unregister_failure unregister_failures[] = {
    {1, fault_injector::fault::service_not_found},
    {1, fault_injector::fault::service_duplicated},
    {2, fault_injector::fault::bad_alloc},
};
