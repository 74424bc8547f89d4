#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/preferences_page_callback.h"
#include "host/preferences_page_instance.h"
#include "host/service_ptr.h"
#include "platform/dialog_window.h"

// The preferences page instance: dialog template 101 bound to the five settings. It keeps
// no copy of a setting; the state query compares the controls with the settings afresh.
// The wrappers of preferences_page_impl add its reference count and create its window.
class CPref : public platform::dialog_window, public preferences_page_instance {
public:
    static constexpr int IDD = 101;

    explicit CPref(const service_ptr_t<preferences_page_callback>& callback) noexcept : m_callback(callback) {}

    std::uint32_t get_state() override;
    window_handle get_wnd() override;
    void apply() override;
    void reset() override;

protected:
    ~CPref() = default;

    bool process_message(UINT message, WPARAM wparam, LPARAM lparam, INT_PTR& result) override;

private:
    void open();
    // The drop-down list's text as UTF-8; empty when it does not convert.
    std::optional<std::string> list_text() const;
    void notify() { m_callback->on_state_changed(); }

    service_ptr_t<preferences_page_callback> m_callback;
};
