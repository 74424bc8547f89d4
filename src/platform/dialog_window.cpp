#include "platform/dialog_window.h"

#include <utility>

#include "host/exceptions.h"

namespace platform {

namespace {

// The object whose dialog CreateDialogParamW is making now. The initialisation value stays
// 0, so the window's first message binds it to this object instead.
dialog_window* s_creating = nullptr;

} // namespace

dialog_window::~dialog_window()
{
    if (const HWND window = std::exchange(m_window, nullptr)) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
    }
}

void dialog_window::create(HINSTANCE module, int template_id, HWND parent)
{
    s_creating = this;
    const HWND window =
        CreateDialogParamW(module, MAKEINTRESOURCEW(static_cast<WORD>(template_id)), parent, &dialog_proc, 0);
    // Read before anything else can touch the thread's last error.
    const DWORD error = GetLastError();
    s_creating = nullptr;
    if (m_creation_error) {
        // The failing handler destroyed the window; this only covers a system that kept it.
        if (m_window)
            DestroyWindow(m_window);
        std::rethrow_exception(std::exchange(m_creation_error, nullptr));
    }
    if (!window)
        throw exception_win32(error);
    m_created = true;
}

INT_PTR CALLBACK dialog_window::dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto* self = reinterpret_cast<dialog_window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) {
        self = std::exchange(s_creating, nullptr);
        if (!self)
            return FALSE;
        self->m_window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }

    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->m_window = nullptr;
        // Inside one of its own messages the object must outlive that message's handler.
        if (self->m_depth > 0)
            self->m_gone = true;
        else
            self->on_window_gone();
        return FALSE;
    }

    ++self->m_depth;
    const INT_PTR result = self->dispatch(window, message, wparam, lparam);
    if (--self->m_depth == 0 && self->m_gone) {
        self->m_gone = false;
        self->on_window_gone();
    }
    return result;
}

INT_PTR dialog_window::dispatch(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (m_created)
        return dispatch_created(window, message, wparam, lparam);
    // After a failed handler only the window's destruction follows; nothing more is handled.
    if (m_creation_error)
        return FALSE;
    INT_PTR result = 0;
    try {
        if (!process_message(message, wparam, lparam, result))
            return FALSE;
    } catch (...) {
        // A C++ error cannot unwind through the window system's own frames: fail the creation
        // instead, and let create() rethrow it once CreateDialogParamW has returned.
        m_creation_error = std::current_exception();
        DestroyWindow(window);
        return FALSE;
    }
    return answer(window, message, result);
}

INT_PTR dialog_window::dispatch_created(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    // Noexcept: an error that no guard (CWindowFixSEH) dealt with ends the process here rather
    // than unwinding through the window system.
    INT_PTR result = 0;
    if (!process_message(message, wparam, lparam, result))
        return FALSE;
    return answer(window, message, result);
}

INT_PTR dialog_window::answer(HWND window, UINT message, INT_PTR result)
{
    // WM_INITDIALOG's result is the procedure's return value; other messages report theirs
    // through DWLP_MSGRESULT.
    if (message == WM_INITDIALOG)
        return result;
    SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return TRUE;
}

} // namespace platform
