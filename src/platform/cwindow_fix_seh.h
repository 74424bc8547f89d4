#pragma once

#include <exception>
#include <utility>

#include "host/except_filter.h"
#include "portable_os/windows_ui.h"

// The guard around a created window's message handling: an error that escapes a handler goes
// to the host's exception filter. When the filter lets the window go on, the message counts
// as not handled, with result 0. When it declines, the error would have to pass through the
// window system's frames, which it cannot, so the process ends as on an unhandled error.
// Messages during creation are left unguarded: their errors leave the window's creation.
template <class T> class CWindowFixSEH : public T {
public:
    template <class... Args> explicit CWindowFixSEH(Args&&... args) : T(std::forward<Args>(args)...) {}

protected:
    ~CWindowFixSEH() = default;

    bool process_message(UINT message, WPARAM wparam, LPARAM lparam, INT_PTR& result) override
    {
        if (!this->created())
            return T::process_message(message, wparam, lparam, result);
        try {
            return T::process_message(message, wparam, lparam, result);
        } catch (...) {
            if (uExceptFilterProc(std::current_exception()) != 1)
                std::terminate();
            result = 0;
            return false;
        }
    }
};
