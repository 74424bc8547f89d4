#pragma once

#include <utility>

#include "host/service_base.h"

// A counted reference to a host object: each holder keeps one reference of its own.
template <class T> class service_ptr_t {
public:
    service_ptr_t() noexcept = default;
    service_ptr_t(T* object) noexcept : m_ptr(object)
    {
        if (m_ptr)
            m_ptr->service_add_ref();
    }
    service_ptr_t(const service_ptr_t& other) noexcept : service_ptr_t(other.m_ptr) {}
    service_ptr_t(service_ptr_t&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    ~service_ptr_t() { release(); }

    service_ptr_t& operator=(service_ptr_t other) noexcept
    {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }

    void release() noexcept
    {
        if (T* old = std::exchange(m_ptr, nullptr))
            old->service_release();
    }

    // Takes over a reference the caller already owns.
    void attach(T* object) noexcept
    {
        release();
        m_ptr = object;
    }
    // Gives up the reference without releasing it.
    T* detach() noexcept { return std::exchange(m_ptr, nullptr); }

    T* get() const noexcept { return m_ptr; }
    T* operator->() const noexcept { return m_ptr; }
    T& operator*() const noexcept { return *m_ptr; }
    bool is_valid() const noexcept { return m_ptr != nullptr; }
    bool is_empty() const noexcept { return m_ptr == nullptr; }
    explicit operator bool() const noexcept { return m_ptr != nullptr; }

    friend bool operator==(const service_ptr_t& a, const service_ptr_t& b) noexcept { return a.m_ptr == b.m_ptr; }

private:
    T* m_ptr = nullptr;
};

using service_ptr = service_ptr_t<service_base>;
