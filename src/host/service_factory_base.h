#pragma once

#include "host/guid.h"
#include "host/service_ptr.h"

// A registration record of the module's service list. Each record links itself at the front
// of the list when it is constructed; the host walks the list from service_factory_base::front().
class service_factory_base {
public:
    service_factory_base(const service_factory_base&) = delete;
    service_factory_base& operator=(const service_factory_base&) = delete;

    const GUID& get_class_guid() const noexcept { return m_class_guid; }
    service_factory_base* get_next() const noexcept { return m_next; }

    // Adds a reference to the service, releases what `out` held and stores the service in it.
    virtual void instance_create(service_ptr& out) = 0;

    static service_factory_base* front() noexcept { return s_list; }

protected:
    explicit service_factory_base(const GUID& class_guid) noexcept : m_class_guid(class_guid), m_next(s_list)
    {
        s_list = this;
    }
    ~service_factory_base() = default;

private:
    GUID m_class_guid;
    service_factory_base* m_next;
    static inline service_factory_base* s_list = nullptr;
};
