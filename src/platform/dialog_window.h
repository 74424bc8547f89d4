#pragma once

#include <exception>

#include "portable_os/windows_ui.h"

namespace platform {

// A modeless dialog made from a template resource, with its messages routed to the object.
// The object and its window have lives of their own: the window may go first (its parent
// destroys it, say), and on_window_gone tells the object, which may then delete itself.
// Main thread only.
class dialog_window {
public:
    dialog_window(const dialog_window&) = delete;
    dialog_window& operator=(const dialog_window&) = delete;

    // The window, or null before create() and once the window is gone.
    HWND handle() const noexcept { return m_window; }

protected:
    dialog_window() noexcept = default;
    // Destroys a window that still exists, without calling on_window_gone.
    ~dialog_window();

    // Creates dialog `template_id` of `module` as a child of `parent`, with an initialisation
    // value of 0. An error that a handler throws while the dialog is being created fails the
    // creation and is rethrown here; a window that cannot be made throws exception_win32
    // with the system's error code. Either way no window is left.
    void create(HINSTANCE module, int template_id, HWND parent);
    // Whether create() has returned the window: from then on errors of handlers can no longer
    // reach create()'s caller.
    bool created() const noexcept { return m_created; }

    // One message: true when handled, with its result in `result`.
    virtual bool process_message(UINT message, WPARAM wparam, LPARAM lparam, INT_PTR& result) = 0;
    // The window has been destroyed; handle() is null from now on. Called once no message of
    // this object is being handled any more, so the object may delete itself here.
    virtual void on_window_gone() noexcept {}

private:
    static INT_PTR CALLBACK dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    INT_PTR dispatch(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    INT_PTR dispatch_created(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
    static INT_PTR answer(HWND window, UINT message, INT_PTR result);

    HWND m_window = nullptr;
    bool m_created = false;
    // Messages of this object being handled now; the window may be destroyed inside one.
    int m_depth = 0;
    bool m_gone = false;
    std::exception_ptr m_creation_error;
};

} // namespace platform
