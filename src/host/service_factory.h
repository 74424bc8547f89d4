#pragma once

#include "host/service_factory_base.h"

// A static, uncounted instance of T: adding and releasing references do nothing and report 1.
// It answers a query for exactly the GUIDs that T::handles_interface accepts.
template <class T> class service_impl_single_t final : public T {
public:
    using T::T;

    int service_add_ref() noexcept override { return 1; }
    int service_release() noexcept override { return 1; }
    bool service_query(service_base*& out, const GUID& guid) override
    {
        if (!T::handles_interface(guid))
            return false;
        service_base* old = out;
        out = this;
        if (old)
            old->service_release();
        return true;
    }
};

// Hands out one instance of T for the interface T registers under (T::class_guid).
template <class T> class service_factory_single_t final : public service_factory_base {
public:
    service_factory_single_t() noexcept : service_factory_base(T::class_guid) {}

    void instance_create(service_ptr& out) override
    {
        service_base* instance = &m_instance;
        instance->service_add_ref();
        out.attach(instance);
    }

private:
    service_impl_single_t<T> m_instance;
};

// The host's names for the same record, by the kind of service it registers.
template <class T> using preferences_page_factory_t = service_factory_single_t<T>;
template <class T> using initquit_factory_t = service_factory_single_t<T>;
