#pragma once

#include <atomic>

#include "host/guid.h"
#include "host/service_base.h"

// A host-side service object that lives as long as the player and counts the references the
// component holds on it, so tests can check that every one is released.
template <class Interface> class counted_service : public Interface {
public:
    int service_add_ref() noexcept override { return ++m_references; }
    int service_release() noexcept override { return --m_references; }
    bool service_query(service_base*& out, const GUID& guid) override
    {
        if (!guid_equal(guid, Interface::class_guid))
            return false;
        service_add_ref();
        service_base* old = out;
        out = this;
        if (old)
            old->service_release();
        return true;
    }

    // References the component holds now.
    int references() const noexcept { return m_references; }

private:
    std::atomic<int> m_references{0};
};
