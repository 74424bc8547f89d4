/*
 * Counts calls and makes one chosen call fail. on_lookup and on_call both go through advance and
 * share one counter, so the number given to fail_call counts both kinds together.
 */
#include "services/fault_injector.h"

#include <new>

#include "host/exceptions.h"

namespace {
// Out of memory as the host reports it, with the same text on every platform.
class host_bad_alloc final : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "bad allocation"; }
};
} // namespace

void fault_injector::fail_call(std::uint64_t n, fault kind)
{
    // Relative to the calls so far: after 4 calls, n = 1 hits the fifth. Arming again replaces the
    // earlier target.
    m_fail_at = m_calls + n;
    m_kind = kind;
    m_armed = true;
    m_fired = false;
}

bool fault_injector::advance(const char* what)
{
    ++m_calls;
    if (m_logging)
        m_log.emplace_back(what);
    if (!m_armed || m_calls != m_fail_at)
        return false;
    // Disarmed as it fires, so the fault happens once per fail_call.
    m_armed = false;
    m_fired = true;
    return true;
}

fault_injector::lookup_result fault_injector::on_lookup(const char* what)
{
    if (!advance(what))
        return lookup_result::normal;
    // The two service faults are returned for the caller to act on, while out of memory is thrown;
    // on_call throws all three.
    switch (m_kind) {
    case fault::service_not_found:
        return lookup_result::none;
    case fault::service_duplicated:
        return lookup_result::duplicated;
    case fault::bad_alloc:
        break;
    }
    throw host_bad_alloc();
}

void fault_injector::on_call(const char* what)
{
    if (!advance(what))
        return;
    switch (m_kind) {
    case fault::service_not_found:
        throw exception_service_not_found();
    case fault::service_duplicated:
        throw exception_service_duplicated();
    case fault::bad_alloc:
        break;
    }
    throw host_bad_alloc();
}
