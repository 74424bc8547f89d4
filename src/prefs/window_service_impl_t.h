#pragma once

#include <atomic>
#include <utility>

#include "platform/cwindow_fix_seh.h"

// A counted window object whose life is tied to its window: when the last reference goes while
// the window exists, the window is destroyed; the object is freed once its window is gone and
// no reference remains, whichever comes last. Its messages run under CWindowFixSEH.
template <class T> class window_service_impl_t final : public CWindowFixSEH<T> {
public:
    template <class... Args>
    explicit window_service_impl_t(Args&&... args) : CWindowFixSEH<T>(std::forward<Args>(args)...)
    {
    }

    int service_add_ref() noexcept override { return ++m_references; }

    int service_release() noexcept override
    {
        const int left = --m_references;
        if (left == 0) {
            // The window's destruction frees the object (on_window_gone).
            if (const HWND window = this->handle())
                DestroyWindow(window);
            else
                delete this;
        }
        return left;
    }

private:
    ~window_service_impl_t() = default;

    void on_window_gone() noexcept override
    {
        if (m_references == 0)
            delete this;
    }

    std::atomic<int> m_references{0};
};
