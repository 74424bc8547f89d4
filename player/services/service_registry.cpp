/*
 * Answers lookups by scanning a list of registrations, each with a class GUID, a function that
 * yields the instance, and an owner. Instances are numbered by registration order within their
 * class. Only the count consults the fault injector, so simulated lookup errors appear there and
 * fetching an instance stays unaffected.
 */
#include "services/service_registry.h"

#include "services/fault_injector.h"

std::uint32_t service_registry::service_count(const GUID& class_guid)
{
    std::uint32_t count = 0;
    for (const entry& e : m_entries) {
        if (guid_equal(e.class_guid, class_guid))
            ++count;
    }
    switch (m_faults.on_lookup("service_lookup")) {
    case fault_injector::lookup_result::none:
        return 0;
    case fault_injector::lookup_result::duplicated:
        // Reports at least two: a real count of 0 or 1 gives 2, and 2 gives 3.
        return count + 1 < 2 ? 2 : count + 1;
    case fault_injector::lookup_result::normal:
        break;
    }
    return count;
}

bool service_registry::service_instance(const GUID& class_guid, std::uint32_t index, service_ptr& out)
{
    for (const entry& e : m_entries) {
        if (!guid_equal(e.class_guid, class_guid))
            continue;
        // Only entries of this class use up the index: for index 1 the first match lowers it to 0
        // and the second is created.
        if (index-- == 0) {
            e.create(out);
            return out.is_valid();
        }
    }
    return false;
}

void service_registry::add(const GUID& class_guid, service_base* instance)
{
    add_factory(class_guid, [instance](service_ptr& out) { out = service_ptr(instance); });
}

void service_registry::add_factory(const GUID& class_guid, std::function<void(service_ptr&)> create)
{
    // Stamped with the owner current now, so set_owner must come before the registrations it is to
    // cover.
    m_entries.push_back({class_guid, std::move(create), m_owner});
}

void service_registry::remove_owned_by(const void* owner)
{
    std::erase_if(m_entries, [owner](const entry& e) { return e.owner == owner; });
}

std::vector<service_ptr> service_registry::all(const GUID& class_guid) const
{
    return instances(class_guid, nullptr);
}

std::vector<service_ptr> service_registry::all_owned_by(const GUID& class_guid, const void* owner) const
{
    // Passes the owner's address, so that a null owner still selects entries registered without
    // one.
    return instances(class_guid, &owner);
}

// With `owner` null, every owner's.
std::vector<service_ptr> service_registry::instances(const GUID& class_guid, const void* const* owner) const
{
    std::vector<service_ptr> found;
    for (const entry& e : m_entries) {
        if (guid_equal(e.class_guid, class_guid) && (!owner || e.owner == *owner)) {
            service_ptr instance;
            e.create(instance);
            if (instance.is_valid())
                found.push_back(std::move(instance));
        }
    }
    return found;
}
