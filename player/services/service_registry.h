#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "host/foobar2000_api.h"

class fault_injector;

// The player's service access object: instances by class GUID, the player's own and those
// of loaded modules.
class service_registry final : public foobar2000_api {
public:
    explicit service_registry(fault_injector& faults) : m_faults(faults) {}

    std::uint32_t service_count(const GUID& class_guid) override;
    bool service_instance(const GUID& class_guid, std::uint32_t index, service_ptr& out) override;

    // A service whose instance is always `instance` (borrowed; it must outlive the registry).
    void add(const GUID& class_guid, service_base* instance);
    // A service whose instance is made on request (for a module's factory records).
    void add_factory(const GUID& class_guid, std::function<void(service_ptr&)> create);
    // Drops every registration made with `owner` (a loaded module, for example).
    void remove_owned_by(const void* owner);
    void set_owner(const void* owner) noexcept { m_owner = owner; }

    // Every instance of the class, for the player's own use (not a host call).
    std::vector<service_ptr> all(const GUID& class_guid) const;
    // Those of them registered with `owner`.
    std::vector<service_ptr> all_owned_by(const GUID& class_guid, const void* owner) const;

private:
    std::vector<service_ptr> instances(const GUID& class_guid, const void* const* owner) const;

    struct entry {
        GUID class_guid;
        std::function<void(service_ptr&)> create;
        const void* owner;
    };
    fault_injector& m_faults;
    std::vector<entry> m_entries;
    const void* m_owner = nullptr;
};
